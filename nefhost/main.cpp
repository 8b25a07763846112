// nefhost: develops or inspects one NEF/NRW file through the maker's image SDK
// per invocation. The arguments are bytes already (UTF-8 on this platform).

#include "run.h"

int main(int argc, char** argv) { return nefhost::run(argc, argv); }
