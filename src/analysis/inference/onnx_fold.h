#pragma once
// Shape inference and constant folding of a model whose input is pinned to one
// shape: every node whose inputs are known for that shape (weights, folded
// values, the shape of a statically shaped value) is computed once and replaced
// by a weight, until nothing more folds. What remains is the work that depends
// on the picture.

#include <string>
#include <unordered_map>

#include <onnx/onnx_pb.h>

#include "core/result.h"

namespace quorvel::analysis {

// Weights by name, held outside the graph being worked on.
using WeightIndex = std::unordered_map<std::string, const onnx::TensorProto*>;

// The declared shapes of the outputs are not taken over: inference works them
// out afresh. Afterwards the graph's value_info holds the inferred shapes.
// An initializer named in `elsewhere` may be an outline (its type and
// dimensions without values: shape inference needs no more), and its values
// are read from there when a folded node needs them.
Status fold_constants(onnx::ModelProto& model, const WeightIndex& elsewhere = {});

// The default-domain operator set the model was written for.
int default_opset(const onnx::ModelProto& model);

}  // namespace quorvel::analysis
