// The page is painted again where a menu, a pop-up or another window covered it.
// Under X without a compositing manager (Xvfb, a plain window manager) nothing keeps
// what lay below a window that goes away: the X server asks the window to paint
// the uncovered part again, and GTK's own handling of that left the web views'
// part unpainted (black) until something else repainted them.
#include "platform/shell.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace platform {

void install_repaint_on_expose(Shell& shell) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* window = gtk_widget_get_window(shell.window);
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  gdk_window_add_filter(
      window,
      +[](GdkXEvent* xev, GdkEvent*, gpointer p) -> GdkFilterReturn {
        const auto* ev = static_cast<const XEvent*>(xev);
        auto& shell = *static_cast<Shell*>(p);
        // The last of a burst of exposures: the whole window is drawn once, from what
        // the views already hold.
        if (ev->type == Expose && ev->xexpose.count == 0 && shell.window) gtk_widget_queue_draw(shell.window);
        return GDK_FILTER_CONTINUE;
      },
      &shell);
#endif
}

}  // namespace platform
