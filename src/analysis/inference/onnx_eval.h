#pragma once
// The evaluator behind constant folding: the ONNX operators that exporters use
// to compute shapes, constants and the interpolated position embeddings, run on
// small tensors. Float results are computed in double and rounded to 32-bit
// float after every operator, so they are the correctly rounded float values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <onnx/onnx_pb.h>

#include "core/result.h"

namespace quorvel::analysis {

struct ConstTensor {
  std::int32_t type = onnx::TensorProto::FLOAT;  // FLOAT, DOUBLE, INT32, INT64 or BOOL
  std::vector<std::int64_t> dims;
  std::vector<double> reals;       // FLOAT and DOUBLE
  std::vector<std::int64_t> ints;  // INT32, INT64 and BOOL
  bool shape_only = false;         // only dims are known (the input of a Shape)

  bool is_real() const { return type == onnx::TensorProto::FLOAT || type == onnx::TensorProto::DOUBLE; }
  std::size_t size() const { return is_real() ? reals.size() : ints.size(); }
  double real_at(std::size_t i) const { return is_real() ? reals[i] : double(ints[i]); }
  std::int64_t int_at(std::size_t i) const { return is_real() ? std::int64_t(reals[i]) : ints[i]; }
};

// A weight as a constant; a failure for a type the evaluator does not handle.
Result<ConstTensor> const_tensor_of(const onnx::TensorProto& tensor);
onnx::TensorProto tensor_proto_of(const ConstTensor& value, const std::string& name);

// The outputs of one node whose inputs are all known (an empty input name is a
// null pointer); none for an operator, attribute or input it does not evaluate.
std::optional<std::vector<ConstTensor>> evaluate_node(const onnx::NodeProto& node,
                                                      const std::vector<const ConstTensor*>& inputs, int opset);

}  // namespace quorvel::analysis
