// Handing a verified installer to the desktop, by its type: a Debian package goes
// to the desktop's default application for it; an AppImage is made executable for
// its owner and started on its own, detached in a session of its own; a tar.gz
// archive is not run, its folder is shown in the file manager. Nothing goes
// through a shell.
#pragma once

#include <string>

#include "updates/updater.h"

namespace updates {

// `file` is the open, verified installer at `path`. Throws UpdateError.
void launch_installer(const std::string& path, int file, const std::string& installer_type, const Desktop& desktop);

// Starts `path` without arguments, detached (own session, standard streams on
// /dev/null, not waited for). Throws UpdateError when it cannot be started.
void start_detached(const std::string& path);

}  // namespace updates
