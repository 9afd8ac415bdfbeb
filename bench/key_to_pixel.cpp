// Key-to-pixel timer for bench/perf.mjs: types keys into the focused window through
// the X test extension and watches a region of the screen (the line being typed
// into) until it changes, the time from the key press to the first changed frame.
// A blinking cursor changes that region too: before each key the timer waits for a
// blink (the next one is half a blink period away) or, when nothing blinks within
// BLINK_WAIT_MS, takes the cursor for settled.
//
//   key_to_pixel --region X,Y,W,H --text abc [--pause-ms P] [--first-pause-ms F] [--stamps]
//   key_to_pixel --find-cursor X,Y,W,H
//
// The first prints one latency in milliseconds per character of --text, a pause of P
// ms after each (F before the first); with --stamps each line also gives the wall-clock
// time of the press in milliseconds since 1970, to set beside what the page saw of the
// key. --find-cursor prints "X Y W H", the box of what blinks in the region over two
// blink periods (nothing: exit status 1).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The slowest blink of the programs measured toggles every 600 ms; twice that and
// a little more, and a cursor that has not toggled has settled.
constexpr int BLINK_WAIT_MS = 1300;
// The longest a key may take to show: past it the key counts as lost.
constexpr int KEY_LIMIT_MS = 5000;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

bool parse_box(const char* text, Box& r) { return std::sscanf(text, "%d,%d,%d,%d", &r.x, &r.y, &r.w, &r.h) == 4; }

std::vector<unsigned long> grab(Display* dpy, Window root, const Box& r) {
  std::vector<unsigned long> pixels;
  XImage* img = XGetImage(dpy, root, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h), AllPlanes, ZPixmap);
  if (!img) return pixels;
  pixels.reserve(static_cast<size_t>(r.w) * static_cast<size_t>(r.h));
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) pixels.push_back(XGetPixel(img, x, y) & 0xffffff);
  XDestroyImage(img);
  return pixels;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits for the region to change (a blink) for up to `limit_ms`; returns the image after it, or the same one.
std::vector<unsigned long> after_blink(Display* dpy, Window root, const Box& r, int limit_ms) {
  auto before = grab(dpy, root, r);
  auto t0 = Clock::now();
  while (ms_since(t0) < limit_ms) {
    pause_ms(2);
    auto now = grab(dpy, root, r);
    if (now != before) {
      // A frame may come in parts: let it finish.
      pause_ms(20);
      return grab(dpy, root, r);
    }
  }
  return before;
}

int find_cursor(Display* dpy, Window root, const Box& r) {
  auto first = grab(dpy, root, r);
  int x0 = r.w, y0 = r.h, x1 = -1, y1 = -1;
  auto t0 = Clock::now();
  while (ms_since(t0) < 2 * BLINK_WAIT_MS) {
    pause_ms(10);
    auto now = grab(dpy, root, r);
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x) {
        size_t i = static_cast<size_t>(y) * static_cast<size_t>(r.w) + static_cast<size_t>(x);
        if (now[i] == first[i]) continue;
        if (x < x0) x0 = x;
        if (y < y0) y0 = y;
        if (x > x1) x1 = x;
        if (y > y1) y1 = y;
      }
  }
  if (x1 < 0) return 1;
  std::printf("%d %d %d %d\n", r.x + x0, r.y + y0, x1 - x0 + 1, y1 - y0 + 1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Box region;
  Box search;
  bool finding = false;
  bool stamps = false;
  std::string text;
  int pause = 200, first_pause = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--region" && i + 1 < argc && parse_box(argv[i + 1], region)) ++i;
    else if (a == "--find-cursor" && i + 1 < argc && parse_box(argv[i + 1], search)) finding = true, ++i;
    else if (a == "--text" && i + 1 < argc) text = argv[++i];
    else if (a == "--pause-ms" && i + 1 < argc) pause = std::atoi(argv[++i]);
    else if (a == "--first-pause-ms" && i + 1 < argc) first_pause = std::atoi(argv[++i]);
    else if (a == "--stamps") stamps = true;
    else {
      std::fprintf(stderr, "key_to_pixel: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "key_to_pixel: cannot open the display\n");
    return 2;
  }
  Window root = DefaultRootWindow(dpy);
  // A box that reaches past the screen is cut at its edge (the X server refuses to read past it).
  const int screen_w = DisplayWidth(dpy, DefaultScreen(dpy));
  const int screen_h = DisplayHeight(dpy, DefaultScreen(dpy));
  for (Box* b : {&region, &search}) {
    b->x = std::max(0, std::min(b->x, screen_w - 1));
    b->y = std::max(0, std::min(b->y, screen_h - 1));
    b->w = std::min(b->w, screen_w - b->x);
    b->h = std::min(b->h, screen_h - b->y);
  }
  if (finding) return find_cursor(dpy, root, search);
  if (region.w <= 0 || region.h <= 0 || text.empty()) {
    std::fprintf(stderr, "usage: key_to_pixel --region X,Y,W,H --text abc [--pause-ms P] [--first-pause-ms F]\n");
    return 2;
  }
  pause_ms(first_pause);
  for (char c : text) {
    char name[2] = {c, 0};
    KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(name));
    if (code == 0) {
      std::fprintf(stderr, "key_to_pixel: no key for %c\n", c);
      return 2;
    }
    auto before = after_blink(dpy, root, region, BLINK_WAIT_MS);
    auto t0 = Clock::now();
    auto pressed = std::chrono::system_clock::now();
    XTestFakeKeyEvent(dpy, code, True, 0);
    XTestFakeKeyEvent(dpy, code, False, 0);
    XFlush(dpy);
    double ms = -1;
    while (ms_since(t0) < KEY_LIMIT_MS) {
      if (grab(dpy, root, region) != before) {
        ms = ms_since(t0);
        break;
      }
      pause_ms(1);
    }
    if (stamps)
      std::printf("%.1f %.3f\n", ms,
                  std::chrono::duration<double, std::milli>(pressed.time_since_epoch()).count());
    else
      std::printf("%.1f\n", ms);
    std::fflush(stdout);
    pause_ms(pause);
  }
  XCloseDisplay(dpy);
  return 0;
}
