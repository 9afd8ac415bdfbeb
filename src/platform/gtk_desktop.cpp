// Start-up of the desktop: the toolkit, the web view asked for the embedded page,
// the main window and its menu bar, the setup hook, then the main loop.
#include "platform/gtk_desktop.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "lib/setup.h"
#include "platform/main_thread.h"
#include "platform/shell.h"
#ifdef VANTOREL_TEST_HOOKS
#include "updates/updater.h"
#endif

namespace platform {

namespace {

// The window's default icon: a 32 by 32 RGBA square in the accent colour.
constexpr int ICON_SIZE = 32;
constexpr guint32 ICON_RGBA = 0x4c8cf5ff;

class GtkDesktop : public lib::Desktop, public lib::Application {
 public:
  GtkDesktop(int argc, char** argv) : argc_(argc), argv_(argv) {
    set_web_process_environment();
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], "--automation") == 0) shell_.automation = true;
  }

  int run(lib::AppBuilder builder, lib::AppContext context) override {
    set_main_thread();
    shell_.builder = std::move(builder);
    shell_.config = std::move(context.config);
    shell_.assets = context.assets;
    try {
      shell_.data_dir = lib::resolve_app_data_dir();
    } catch (const std::exception&) {
      // The setup hook reports this one.
    }
#ifdef VANTOREL_TEST_HOOKS
    if (const char* origin = std::getenv("VANTOREL_TEST_OUTSIDE_ORIGIN")) shell_.test_outside_origin = origin;
    // The suite serves updates from a local HTTPS server with a certificate of its own.
    if (const char* ca = std::getenv("VANTOREL_TEST_UPDATE_CA")) updates::trust_test_authority(ca);
#endif
    // The page's first files are decoded while the toolkit and the web process start.
    if (shell_.assets) {
      const config::WebAssetTable* table = shell_.assets;
      shell_.start_assets = std::async(std::launch::async, [table] { return config::decode_start_assets(*table); });
    }
    // GTK keeps only its own options; the rest stay ours.
    if (!gtk_init_check(&argc_, &argv_)) throw std::runtime_error("cannot open the display");
    shell_.handle = std::make_shared<GtkAppHandle>(shell_);

    // The page is asked for first: the web process starts and initialises while
    // the window is built and the application state is set up. Its requests and
    // calls are answered by the main loop, which runs only after both.
    create_web_view(shell_);
    install_bridge(shell_);
    install_input_order(shell_);
    webkit_web_view_load_uri(shell_.view, APP_START_URL);

    create_main_window();
    shell_.builder.setup(*this);
    if (!shell_.dispatcher) throw std::runtime_error("the setup step registered no application state");

    install_child_overlay(shell_);
    gtk_box_pack_start(GTK_BOX(shell_.content), shell_.overlay, TRUE, TRUE, 0);
    gtk_widget_show_all(shell_.window);
    install_repaint_on_expose(shell_);
    gtk_widget_grab_focus(GTK_WIDGET(shell_.view));

    gtk_main();

    // The state goes with the application: its release stops what the managers hold.
    shell_.dispatcher.reset();
    shell_.state.reset();
    return 0;
  }

  std::shared_ptr<base::AppHandle> handle() override { return shell_.handle; }

  void manage(std::shared_ptr<state::AppState> state) override {
    if (shell_.state) return;  // the first value stays, as a state store keeps it
    shell_.state = std::move(state);
    shell_.dispatcher = shell_.builder.invoke_handler(shell_.state, shell_.handle);
  }

 private:
  void create_main_window() {
    const config::WindowConfig& w = shell_.config.main_window();
    GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, ICON_SIZE, ICON_SIZE);
    gdk_pixbuf_fill(icon, ICON_RGBA);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);

    shell_.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(shell_.window);
    GtkCssProvider* background = gtk_css_provider_new();
    gtk_css_provider_load_from_data(background, THEME_BASE_CSS, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(shell_.window), GTK_STYLE_PROVIDER(background),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(background);
    gtk_widget_set_name(shell_.window, w.label.c_str());
    gtk_window_set_title(win, w.title.c_str());
    gtk_window_set_resizable(win, w.resizable);
    gtk_window_set_decorated(win, w.decorations);
    gtk_window_set_deletable(win, w.closable);
    g_signal_connect(shell_.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* shell = static_cast<Shell*>(data);
                       shell->window = nullptr;
                       shell->view = nullptr;
                       shell->overlay = nullptr;
                       release_child_views(*shell);
                       gtk_main_quit();
                     }),
                     &shell_);
    g_signal_connect(shell_.window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* ev, gpointer data) -> gboolean {
                       static_cast<Shell*>(data)->fullscreen =
                           (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                       return FALSE;
                     }),
                     &shell_);

    shell_.accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(win, shell_.accelerators);
    shell_.content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(shell_.window), shell_.content);
    GtkWidget* menu_bar = build_menu_bar(shell_, shell_.builder.menu_builder(shell_.config));
    gtk_box_pack_start(GTK_BOX(shell_.content), menu_bar, FALSE, FALSE, 0);
    // The configured size is the page's; the menu bar comes on top of it.
    int menu_min = 0, menu_natural = 0;
    gtk_widget_show_all(menu_bar);
    gtk_widget_get_preferred_height(menu_bar, &menu_min, &menu_natural);
    gtk_window_set_default_size(win, static_cast<int>(w.width), static_cast<int>(w.height) + menu_natural);
    install_key_routing(shell_);
    install_quit(shell_);
  }

  int argc_;
  char** argv_;
  Shell shell_;
};

}  // namespace

std::unique_ptr<lib::Desktop> make_gtk_desktop(int argc, char** argv) {
  return std::make_unique<GtkDesktop>(argc, argv);
}

bool is_app_url(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string_view origin(APP_ORIGIN);
  return u.substr(0, origin.size()) == origin && u.size() > origin.size() && u[origin.size()] == '/';
}

}  // namespace platform
