// The application's run function: assembles the desktop application and runs its
// event loop for the rest of the process's life.
#pragma once

namespace vantorel_lib {
int run(int argc, char** argv);
}
