// Who holds a loopback port: whether every socket listening where a connection to
// 127.0.0.1:<port> lands belongs to this user and is open in a process of one
// process group. Read from the kernel's socket tables (/proc/net/tcp and tcp6)
// and the group's open files (/proc/<pid>/fd), so another user's program that took
// the port before a started server could is told apart from that server.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace vscode_web {

// True when at least one socket listens where a connection to 127.0.0.1:`port`
// lands, and each such socket is this user's and open in a process of the process
// group `group` (of this user).
bool group_holds_listener(pid_t group, std::uint16_t port);

}  // namespace vscode_web
