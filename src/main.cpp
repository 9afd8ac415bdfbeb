// The program entry: hands over to the application's run function.
#include "lib/run.h"

int main(int argc, char** argv) { return vantorel_lib::run(argc, argv); }
