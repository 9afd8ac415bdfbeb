// The floor of the stack, for bench/perf.mjs: a GTK 3 window holding one
// WebKitGTK 4.1 view whose page comes from a folder through an app:// scheme, as
// dark as the program's from its first frame, and nothing else. A page may open
// terminals through the script message handler "floor": each is a shell in a
// pseudo-terminal whose output goes to the page as fast as the page parses it.
//
//   floor FOLDER PAGE          e.g. floor /tmp/page terminals.html
//
// Messages from the page: ["open", cols, rows, runs_command] (the terminals are
// numbered in the order opened; one that runs the command runs FLOOR_SHOWN_COMMAND
// under bash when it is set, the others bash), ["input", n, text], ["parsed", n,
// bytes], ["ready"] and ["title", n, title] (printed on standard output as "ready"
// and "title N TITLE"). Output reaches the page as floor.output(n, base64).
#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pty.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

enum {
  MAX_TERMINALS = 8,
  BATCH_BYTES = 64 * 1024,       // the most output one message to the page carries
  IN_FLIGHT_LIMIT = 1024 * 1024  // output sent but not yet parsed beyond which reading waits
};

struct terminal {
  int fd;
  guint watch;
  size_t in_flight;
  GByteArray* batch;
};

static const char* folder;
static WebKitWebView* view;
static struct terminal terminals[MAX_TERMINALS];
static int opened;

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  gchar* file = g_build_filename(folder, path, NULL);
  gchar* data = NULL;
  gsize size = 0;
  if (strstr(path, "..") || !g_file_get_contents(file, &data, &size, NULL)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s: no such file", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    const char* type = g_str_has_suffix(path, ".html") ? "text/html"
                       : g_str_has_suffix(path, ".js") ? "text/javascript"
                       : g_str_has_suffix(path, ".css") ? "text/css"
                                                         : "application/octet-stream";
    GInputStream* stream = g_memory_input_stream_new_from_data(data, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, type);
    g_object_unref(stream);
  }
  g_free(file);
}

static gboolean read_output(gint fd, GIOCondition condition, gpointer data);

static void send_batch(int n) {
  struct terminal* t = &terminals[n];
  if (t->batch->len == 0) return;
  gchar* text = g_base64_encode(t->batch->data, t->batch->len);
  gchar* script = g_strdup_printf("floor.output(%d,'%s')", n, text);
  webkit_web_view_evaluate_javascript(view, script, -1, NULL, NULL, NULL, NULL, NULL);
  t->in_flight += t->batch->len;
  g_byte_array_set_size(t->batch, 0);
  g_free(script);
  g_free(text);
}

// Output read while more keeps coming goes to the page in one message.
static gboolean flush_batches(gpointer unused) {
  for (int n = 0; n < opened; n++) send_batch(n);
  return G_SOURCE_REMOVE;
}

static void watch_output(int n) {
  struct terminal* t = &terminals[n];
  if (t->watch == 0 && t->fd >= 0 && t->in_flight < IN_FLIGHT_LIMIT)
    t->watch = g_unix_fd_add(t->fd, G_IO_IN | G_IO_HUP | G_IO_ERR, read_output, GINT_TO_POINTER(n));
}

static gboolean read_output(gint fd, GIOCondition condition, gpointer data) {
  int n = GPOINTER_TO_INT(data);
  struct terminal* t = &terminals[n];
  guint8 buf[16384];
  ssize_t got = read(fd, buf, sizeof buf);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (got <= 0) {
    send_batch(n);
    t->watch = 0;
    return G_SOURCE_REMOVE;
  }
  if (t->batch->len == 0) g_idle_add(flush_batches, NULL);
  g_byte_array_append(t->batch, buf, (guint)got);
  if (t->batch->len >= BATCH_BYTES) send_batch(n);
  if (t->in_flight < IN_FLIGHT_LIMIT) return G_SOURCE_CONTINUE;
  t->watch = 0;
  return G_SOURCE_REMOVE;
}

static void open_terminal(int cols, int rows, gboolean runs_command) {
  if (opened == MAX_TERMINALS) return;
  struct winsize size = {.ws_row = (unsigned short)rows, .ws_col = (unsigned short)cols};
  int fd = -1;
  pid_t pid = forkpty(&fd, NULL, NULL, &size);
  if (pid == 0) {
    const char* command = getenv("FLOOR_SHOWN_COMMAND");
    setenv("TERM", "xterm-256color", 1);
    if (runs_command && command) execl("/bin/bash", "bash", "-c", command, (char*)NULL);
    execl("/bin/bash", "bash", (char*)NULL);
    _exit(127);
  }
  if (pid < 0) return;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  terminals[opened] = (struct terminal){.fd = fd, .batch = g_byte_array_new()};
  watch_output(opened++);
}

static void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer unused) {
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  JSCValue* kind_value = jsc_value_object_get_property_at_index(message, 0);
  gchar* kind = jsc_value_to_string(kind_value);
  JSCValue* a = jsc_value_object_get_property_at_index(message, 1);
  JSCValue* b = jsc_value_object_get_property_at_index(message, 2);
  JSCValue* c = jsc_value_object_get_property_at_index(message, 3);
  int n = jsc_value_to_int32(a);
  if (strcmp(kind, "open") == 0) {
    open_terminal(jsc_value_to_int32(a), jsc_value_to_int32(b), jsc_value_to_boolean(c));
  } else if (strcmp(kind, "ready") == 0) {
    printf("ready\n");
    fflush(stdout);
  } else if (strcmp(kind, "title") == 0) {
    gchar* title = jsc_value_to_string(b);
    printf("title %d %s\n", n, title);
    fflush(stdout);
    g_free(title);
  } else if (n >= 0 && n < opened && strcmp(kind, "input") == 0) {
    gchar* text = jsc_value_to_string(b);
    if (write(terminals[n].fd, text, strlen(text)) < 0) perror("floor: input");
    g_free(text);
  } else if (n >= 0 && n < opened && strcmp(kind, "parsed") == 0) {
    size_t bytes = (size_t)jsc_value_to_double(b);
    terminals[n].in_flight = bytes > terminals[n].in_flight ? 0 : terminals[n].in_flight - bytes;
    watch_output(n);
  }
  g_object_unref(c);
  g_object_unref(b);
  g_object_unref(a);
  g_free(kind);
  g_object_unref(kind_value);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor FOLDER PAGE\n");
    return 2;
  }
  folder = argv[1];
  gtk_init(&argc, &argv);
  // FLOOR_MEMORY_CHECK_INTERVAL_S: how often the web process measures its memory
  // (the engine's default when unset), for the floor with the program's settings.
  WebKitWebContext* context;
  const char* interval = getenv("FLOOR_MEMORY_CHECK_INTERVAL_S");
  if (interval && g_ascii_strtod(interval, NULL) > 0) {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, g_ascii_strtod(interval, NULL));
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, NULL));
    webkit_memory_pressure_settings_free(memory);
  } else {
    context = webkit_web_context_new();
  }
  webkit_web_context_register_uri_scheme(context, "app", serve, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
  const GdkRGBA black = {0, 0, 0, 1};
  webkit_web_view_set_background_color(view, &black);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gchar* uri = g_strconcat("app://floor/", argv[2], NULL);
  webkit_web_view_load_uri(view, uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
