#include "run.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "messages.h"
#include "procedures.h"
#include "sdk.h"

namespace nefhost {
namespace {

void report(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

bool is_render_mode(const std::string& mode) { return mode == "render" || mode == "render16" || mode == "preview"; }

}  // namespace

int run(int argc, char** argv) {
  if (argc != 5 && argc != 10) {
    std::fputs(msg::kBadArguments, stderr);
    return 2;
  }
  Sdk sdk;
  try {
    const std::vector<std::string> args(argv, argv + argc);
    const std::string& mode = args[1];
    sdk.load();
    sdk.start(args[2], args[4], mode == "info");
    // The mode is judged only now, so a missing library or an unreadable RAW
    // file is what a caller hears about first.
    if (mode == "info") {
      run_info(sdk);
    } else if (mode == "nksc-auto-wb" && argc == 5) {
      run_auto_white_balance(sdk);
    } else if (is_render_mode(mode) && argc == 10) {
      run_render(sdk, args);
    } else {
      throw Failure(msg::kUnknownMode);
    }
    sdk.finish();
    return 0;
  } catch (const std::bad_alloc&) {
    report(msg::kOutOfMemory);
  } catch (const std::exception& e) {
    report(e.what());
  }
  sdk.clean_up();
  return 1;
}

}  // namespace nefhost
