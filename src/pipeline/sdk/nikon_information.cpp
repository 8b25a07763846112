/*
 * Holds one query for the whole process behind a mutex: an export check copies it under the lock
 * and calls the copy after release, so a slow query blocks neither other checks nor a replacement.
 */
#include "pipeline/sdk/nikon_information.h"

#include <mutex>

#include "pipeline/sdk/nikon_renderer.h"

namespace quorvel::pipeline {
namespace {

std::mutex query_mutex;
NikonInfoQuery& installed() {
  static NikonInfoQuery query;
  return query;
}

}  // namespace

void set_nikon_info_query(NikonInfoQuery query) {
  std::lock_guard lock(query_mutex);
  installed() = std::move(query);
}

Status query_nikon_info_for_export(const std::string& path) {
  NikonInfoQuery query;
  {
    std::lock_guard lock(query_mutex);
    query = installed();
  }
  if (!query) return fail(kNikonSdkMissing);
  return query(path);
}

}  // namespace quorvel::pipeline
