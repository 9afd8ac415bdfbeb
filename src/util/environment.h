// The environment the program passes on to the programs it starts. A few variables
// are the program's own (settings for the web engine it embeds): they are set at
// start and left out of what started programs get, which see the environment the
// program itself was started with.
#pragma once

#include <string>
#include <vector>

namespace util {

// Sets NAME=value unless the environment already has NAME (a value the user set
// stays, and is passed on as before). Only while no other thread runs.
void set_own_variable(const char* name, const char* value);

// Our environment as NAME=value entries, without the variables set_own_variable set.
std::vector<std::string> inherited_environment();

// The names set_own_variable set, for launchers that take the environment as it is.
const std::vector<std::string>& own_variable_names();

}  // namespace util
