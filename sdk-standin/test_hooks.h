#pragma once
// Test hooks, read from the environment when the SDK is initialised:
//
//   NKSDK_STANDIN_LOG=path               append "selector[/id]" per call
//   NKSDK_STANDIN_FORCE_STATUS=list      "selector[/id][@n]=status,...": the
//                                        call returns status without doing its
//                                        work (only the n-th matching call
//                                        with @n); id is the parameter id of
//                                        selectors 272 and 528 and the code of
//                                        selector 24
//   NKSDK_STANDIN_CAPS=flags             capability flags (decimal or 0x hex);
//                                        settings whose bit is clear are refused
//   NKSDK_STANDIN_AUTO_WB=kelvin,tint    the automatic white balance answer
//   NKSDK_STANDIN_IMAGE_INFO=list        "width=..,height=..,bytes=..,format=.."
//                                        reported by every image-info read;
//                                        writes of these fields are ignored
//   NKSDK_STANDIN_FULL_SIZE=WxH          the full developed size to report (the
//                                        picture is resampled to it)
//   NKSDK_STANDIN_PRODUCED_DELTA=n       added to the produced byte count
//   NKSDK_STANDIN_BARRIER=dir,count      initialisation waits until `count`
//                                        runs have initialised with the same dir
//
// A malformed hook makes initialisation fail with kBadTestHook.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nkstandin {

struct ImageInfoOverride {
  std::optional<std::uint32_t> width, height, bytes_per_sample, colour_format;
};

class TestHooks {
 public:
  // False when a hook is malformed.
  bool load_from_environment();

  // Logs the call and returns the status forced on it, if any.
  std::optional<std::int32_t> on_call(std::uint32_t selector, std::optional<std::uint32_t> id);

  std::optional<std::uint32_t> capabilities;
  std::optional<std::int32_t> auto_temperature;
  std::optional<double> auto_tint;
  ImageInfoOverride image_info;
  std::optional<std::uint32_t> full_width, full_height;
  std::int64_t produced_delta = 0;
  std::string barrier_dir;
  unsigned barrier_count = 0;

 private:
  struct Forced {
    std::uint32_t selector;
    std::optional<std::uint32_t> id;
    unsigned occurrence;  // 0: every matching call
    std::int32_t status;
    unsigned seen = 0;
  };
  std::string log_path_;
  std::vector<Forced> forced_;
};

}  // namespace nkstandin
