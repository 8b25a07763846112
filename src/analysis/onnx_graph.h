#pragma once
// Preparation of an ONNX model file before the inference engine loads it: input
// 0 pinned to a 32-bit float tensor of one fixed shape, and, for models whose
// declared output shapes the engine must not trust, their extents made symbolic
// and the intermediate shape declarations dropped.
// ONNX files are protocol buffers; only the few fields touched here are decoded.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel::analysis {

struct PreparedGraph {
  std::string model;        // the rewritten ModelProto
  std::string input_name;   // input 0
  std::string output_name;  // output 0
};

Result<PreparedGraph> prepare_onnx_graph(std::string_view model, std::uint32_t width, std::uint32_t height,
                                         bool drop_declared_outputs);

}  // namespace quorvel::analysis
