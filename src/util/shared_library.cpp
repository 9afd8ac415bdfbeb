/*
 * Loads a library and looks up its symbols, turning either failure into an exception.
 */
#include "util/shared_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace util {

// RTLD_NOW binds undefined functions here, so a missing one fails now, not at a later call.
SharedLibrary::SharedLibrary(const char* soname) : soname_(soname), handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) {
    const char* why = ::dlerror();
    throw std::runtime_error("cannot load " + soname_ + (why ? std::string(": ") + why : std::string()));
  }
}

void* SharedLibrary::address(const char* name) const {
  ::dlerror();
  void* at = ::dlsym(handle_, name);
  if (!at) throw std::runtime_error(soname_ + " has no " + name);
  return at;
}

}  // namespace util
