#include "lib/run.h"

#include <cstdio>
#include <exception>

#include "lib/setup.h"

namespace vantorel_lib {

// Until the desktop layer joins, the program prepares its data folder and database
// and exits.
int run(int argc, char** argv) {
  try {
    auto dir = resolve_app_data_dir();
    auto state = setup_app_state(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace vantorel_lib
