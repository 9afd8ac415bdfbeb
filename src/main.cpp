// The program entry: joins the core's run function with the GTK desktop layer and
// the web UI embedded at build time.
#include "config/web_assets.h"
#include "lib/run.h"
#include "platform/gtk_desktop.h"

int main(int argc, char** argv) {
  // Kept until the process ends: worker threads may still reach it while it exits.
  auto* desktop = platform::make_gtk_desktop(argc, argv).release();
  return lib::run(*desktop, config::embedded_web_assets());
}
