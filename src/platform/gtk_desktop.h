// The desktop layer on GTK 3 + WebKitGTK 4.1: the main window with its menu bar
// and web view, the app:// scheme, the page bridge, the plugin operations and the
// application handle. Every GTK and WebKit call runs on the main thread.
#pragma once

#include <memory>

#include "lib/desktop.h"

namespace platform {

// Reads the desktop's own command-line flags ("--automation").
std::unique_ptr<lib::Desktop> make_gtk_desktop(int argc, char** argv);

}  // namespace platform
