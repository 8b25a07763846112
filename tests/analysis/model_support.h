#pragma once
// The downloadable model as the tests put it in place: a small stand-in padded
// to the pinned length, and the SHA-256 digests that make a file pass as the
// download it stands in for.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "onnx_builder.h"
#include "support/temp_dir.h"

namespace quorvel::testing {

// The digest the program computes, as the fixtures pin it.
inline std::string sha256_hex(std::string_view bytes) {
  auto digest = quorvel::sha256_hex(bytes);
  EXPECT_TRUE(digest.ok());
  return digest.ok() ? *digest : std::string();
}

// The model and the head of an unknown field whose body, the zeros of a
// file truncated to `size`, pads it to exactly `size` bytes; none when the
// field's length does not take four bytes.
inline std::optional<std::string> padded_model_head(std::string model, std::uint64_t size) {
  onnx::varint(model, std::uint64_t(100) << 3 | 2);
  std::string length;
  onnx::varint(length, size - model.size() - 4);
  if (length.size() != 4) return std::nullopt;
  return model + length;
}

// Writes `model` at `relative`, padded to exactly `size` bytes (a sparse
// file), and answers the file's digest.
inline std::string write_padded_model(const TempDir& dir, const std::string& relative, std::string model,
                                      std::uint64_t size) {
  const auto head = padded_model_head(std::move(model), size);
  EXPECT_TRUE(head.has_value());
  const auto path = dir.write(relative, head.value_or(""));
  EXPECT_EQ(::truncate(path.c_str(), off_t(size)), 0);
  return sha256_hex(read_all(path));
}

}  // namespace quorvel::testing
