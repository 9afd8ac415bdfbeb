// A system library opened when first needed. What the program does only now and
// then (updates: HTTPS and SHA-256) is not linked in: linked, its libraries were
// loaded and relocated at every start, about 50 ms of a start from a cold cache.
#pragma once

#include <string>

namespace util {

class SharedLibrary {
 public:
  // Opens `soname` (a library's versioned name, as "libcurl.so.4"); throws a
  // runtime_error naming it and the loader's reason when it cannot be loaded.
  explicit SharedLibrary(const char* soname);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The library's function `name` as a `Fn` (the type of a pointer to it); throws
  // when the library has no such symbol.
  template <typename Fn>
  Fn function(const char* name) const {
    return reinterpret_cast<Fn>(address(name));
  }

 private:
  void* address(const char* name) const;
  std::string soname_;
  void* handle_;  // never closed: the library stays for the life of the process
};

}  // namespace util
