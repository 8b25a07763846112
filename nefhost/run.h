#pragma once

namespace nefhost {

// One request from the command line; returns the process exit code.
int run(int argc, char** argv);

}  // namespace nefhost
