#pragma once
// An ONNX model file as the embedding engines meet it at load time: parsed,
// input 0 pinned to a 32-bit float tensor of one fixed shape, and the small
// rewrites the engines need before they can run it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <onnx/onnx_pb.h>

#include "core/result.h"

namespace quorvel::analysis {

// The bytes of a model file parsed and checked: weights kept in external files
// are refused (the model must be one self-contained file), and so is a graph
// that is too large or not sound (a cycle, a value no node makes, an operator
// outside the standard set), before anything runs shape inference on it.
Result<onnx::ModelProto> parse_onnx_model(std::string_view bytes);
// The same for a file, mapped rather than copied (the DINOv2-small file is 88 MB).
Result<onnx::ModelProto> read_onnx_model(const std::string& path);

// Input 0 (the first graph input that is not a weight) declared as float
// [1, 3, height, width]; its name.
Result<std::string> pin_input(onnx::GraphProto& graph, std::uint32_t width, std::uint32_t height);

// An Identity whose input is a weight becomes a weight of its output's name
// (exporters write them for shared zero biases; OpenCV refuses them).
void fold_identity_of_weights(onnx::GraphProto& graph);

// The MobileNetV3 file prepared for OpenCV: input pinned, Identity of weights
// folded, written back as a model.
struct PreparedGraph {
  std::string model;        // the rewritten ModelProto
  std::string input_name;   // input 0
  std::string output_name;  // output 0
};
Result<PreparedGraph> prepare_onnx_graph(std::string_view model, std::uint32_t width, std::uint32_t height);
Result<PreparedGraph> prepare_onnx_graph(onnx::ModelProto model, std::uint32_t width, std::uint32_t height);

// Float values of a weight (raw or typed storage); a failure for another type
// or a size that does not match its dimensions.
Result<std::vector<float>> float_values(const onnx::TensorProto& tensor);
std::int64_t element_count(const onnx::TensorProto& tensor);

}  // namespace quorvel::analysis
