// Launch-to-first-paint timer for the start-up benchmark: paints the X root
// window in a colour no program uses, starts the given command and watches the
// screen until every sample point shows what the caller asked for, then prints
// the time since the start in milliseconds and leaves the program running.
//
//   first_paint [--dark X,Y]... [--changed X,Y]... [--colour X,Y,RRGGBB]... [--limit-ms N] -- program args...
//
// --dark X,Y             the pixel must be dark (each channel below 64) and not the root's colour
// --changed X,Y          the pixel must differ from the root's colour
// --colour X,Y,RRGGBB    the pixel must be near that colour (each channel within 32): a line or
//                        button that only the program's own drawing shows, not its empty window
// Prints "<ms to the first change of a sample point> <ms to all satisfied> <pid>"
// on success; exits 1 when the limit passes first.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A colour that neither a terminal nor the page paints.
constexpr unsigned long ROOT_COLOUR = 0xff00ff;

enum class Want { Changed, Dark, Colour };

struct Sample {
  int x = 0;
  int y = 0;
  Want want = Want::Changed;
  unsigned long colour = 0;
};

constexpr int COLOUR_TOLERANCE = 32;

bool parse_point(const char* text, Sample& s) { return std::sscanf(text, "%d,%d", &s.x, &s.y) == 2; }
bool parse_coloured_point(const char* text, Sample& s) {
  return std::sscanf(text, "%d,%d,%lx", &s.x, &s.y, &s.colour) == 3;
}

int channel(unsigned long p, int shift) { return static_cast<int>((p >> shift) & 0xff); }

bool satisfied(Display* dpy, Window root, const Sample& s) {
  XImage* img = XGetImage(dpy, root, s.x, s.y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return false;
  unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
  XDestroyImage(img);
  if (p == ROOT_COLOUR) return false;
  switch (s.want) {
    case Want::Changed:
      return true;
    case Want::Dark:
      return channel(p, 16) < 64 && channel(p, 8) < 64 && channel(p, 0) < 64;
    case Want::Colour:
      for (int shift : {16, 8, 0})
        if (std::abs(channel(p, shift) - channel(s.colour, shift)) > COLOUR_TOLERANCE) return false;
      return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Sample> samples;
  long limit_ms = 30000;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    Sample s;
    if ((a == "--dark" || a == "--changed") && i + 1 < argc && parse_point(argv[i + 1], s)) {
      s.want = a == "--dark" ? Want::Dark : Want::Changed;
      samples.push_back(s);
      ++i;
    } else if (a == "--colour" && i + 1 < argc && parse_coloured_point(argv[i + 1], s)) {
      s.want = Want::Colour;
      samples.push_back(s);
      ++i;
    } else if (a == "--limit-ms" && i + 1 < argc) {
      limit_ms = std::atol(argv[++i]);
    } else {
      std::fprintf(stderr, "first_paint: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (i >= argc || samples.empty()) {
    std::fprintf(stderr, "usage: first_paint [--dark X,Y]... [--changed X,Y]... -- program args...\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "first_paint: cannot open the display\n");
    return 2;
  }
  Window root = DefaultRootWindow(dpy);
  XSetWindowBackground(dpy, root, ROOT_COLOUR);
  XClearWindow(dpy, root);
  XSync(dpy, False);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // Our standard output carries only the result: whoever reads it must not wait
    // for the program to end.
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
    execvp(argv[i], argv + i);
    _exit(127);
  }
  long mapped_ms = -1;
  for (;;) {
    bool all = true;
    for (const auto& s : samples)
      if (!satisfied(dpy, root, s)) {
        all = false;
        break;
      }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (mapped_ms < 0) {
      Sample any = samples.front();
      any.want = Want::Changed;
      if (satisfied(dpy, root, any)) mapped_ms = ms;
    }
    if (all) {
      std::printf("%ld %ld %d\n", mapped_ms < 0 ? static_cast<long>(ms) : mapped_ms, static_cast<long>(ms), pid);
      std::fflush(stdout);
      XCloseDisplay(dpy);
      return 0;
    }
    if (ms > limit_ms) {
      kill(pid, SIGTERM);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
