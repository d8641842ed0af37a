// plov_native_title: checks its command line and environment, verifies and
// maps the title's executable, mounts storage and content, runs the title's
// entry point and lives until the last title thread has ended.
#include "runtime/startup/startup.h"

int main(int argc, char** argv) { return pilot_native_main(argc, argv); }
