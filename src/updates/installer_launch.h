// Handing a verified installer to the desktop, by its type: a Debian package goes
// to the desktop's default application for it; an AppImage is made executable for
// its owner and started from the very file that was verified, detached in a
// session of its own; a tar.gz archive is not run, its folder is shown in the file
// manager. Nothing goes through a shell.
#pragma once

#include <string>

#include "updates/updater.h"

namespace updates {

// `file` is the open, verified installer at `path`. Throws UpdateError.
void launch_installer(const std::string& path, int file, const std::string& installer_type, const Desktop& desktop);

// Starts the open executable `file` without arguments and with `path` as its
// program name, detached (own session, standard streams on /dev/null, not waited
// for). The bytes that run are those of `file`, even when `path` names another
// file by then. Throws UpdateError when it cannot be started.
void start_detached(int file, const std::string& path);

}  // namespace updates
