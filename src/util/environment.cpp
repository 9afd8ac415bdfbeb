#include "util/environment.h"

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace util {
namespace {

// Written only at start, before other threads exist; read-only afterwards, and never
// destroyed: programs may still be started on other threads while the program exits.
std::vector<std::string>& own_names() {
  static auto* names = new std::vector<std::string>;
  return *names;
}

bool is_own(std::string_view entry) {
  std::string_view name = entry.substr(0, entry.find('='));
  for (const std::string& own : own_names())
    if (name == own) return true;
  return false;
}

}  // namespace

void set_own_variable(const char* name, const char* value) {
  if (std::getenv(name)) return;
  if (setenv(name, value, 0) == 0) own_names().emplace_back(name);
}

const std::vector<std::string>& own_variable_names() { return own_names(); }

std::vector<std::string> inherited_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (!is_own(*e)) env.emplace_back(*e);
  return env;
}

}  // namespace util
