// Error texts shared by every module: system errors read like
// "No such file or directory (os error 2)".
#pragma once
#include <stdexcept>
#include <string>

namespace util {

// strerror(code) followed by " (os error N)".
std::string os_error_text(int code);
// The same for the current errno.
std::string last_os_error();

// Text that must reach execve, chdir, setenv or a path: true when it holds a NUL.
inline bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace util
