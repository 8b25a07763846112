#pragma once
// The metadata library has process-wide settings: its log output, its XMP
// toolkit (initialised once, with a lock so threads may parse packets at the
// same time) and its ISO-media support (needed for HEIF). Every user prepares
// it through here so that the first caller cannot set it up differently.

namespace quorvel {

void prepare_exiv2();

}  // namespace quorvel
