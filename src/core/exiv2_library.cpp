#include "core/exiv2_library.h"

#include <exiv2/exiv2.hpp>

#include <mutex>

namespace quorvel {

namespace {

std::mutex g_xmp_toolkit_mutex;

void lock_xmp_toolkit(void* data, bool lock) {
  auto* mutex = static_cast<std::mutex*>(data);
  if (lock)
    mutex->lock();
  else
    mutex->unlock();
}

}  // namespace

void prepare_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize(lock_xmp_toolkit, &g_xmp_toolkit_mutex);
    // HEIF files are read only with ISO-media support on. That also lets the
    // image factory open CR3 and other ISO-media RAW files; readers that must
    // not see those keep them out by their first bytes.
    Exiv2::enableBMFF(true);
  });
}

}  // namespace quorvel
