#pragma once
// The stand-in's status codes. 0 is success; the caller never interprets the
// others, it only reports them.

#include <cstdint>

namespace nkstandin {

enum Status : std::int32_t {
  kOk = 0,
  kBadRecord = 1,        // null record, wrong size or a fixed field not as agreed
  kNotInitialised = 2,
  kAlreadyInitialised = 3,
  kBadHandle = 4,
  kImageAlreadyOpen = 5,
  kCannotOpenRaw = 6,    // LibRaw could not open or unpack the file
  kNotNikon = 7,
  kNotOffered = 8,       // a setting or code this file does not offer
  kBadValue = 9,
  kDevelopFailed = 10,
  kBadProfile = 11,
  kWorkFile = 12,        // the work file is in use by another run or was changed
  kBadTestHook = 13,
  kUnknownSelector = 14,
  kInternal = 15,
};

}  // namespace nkstandin
