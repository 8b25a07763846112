/*
 * Alternates ONNX shape inference with a sweep over the nodes that evaluates those whose inputs
 * are known, until a sweep folds nothing or the pass limit is reached. Each sweep is a fresh
 * FoldPass built on the graph as just inferred: it indexes the weights and static shapes,
 * evaluates nodes in list order so that one result can feed the next, and rewrites the graph once
 * at the end. Inference must come before each sweep, because a sweep learns shapes only from what
 * inference wrote into the graph.
 */
#include "analysis/inference/onnx_fold.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <onnx/defs/schema.h>
#include <onnx/shape_inference/implementation.h>

#include "analysis/inference/onnx_eval.h"

namespace quorvel::analysis {

namespace {

// Folding a pass can make new shapes static (the class token's Expand must be a
// constant before the token Concat has a static shape); a handful of passes is
// plenty for any exporter's graph.
constexpr int kMaxPasses = 8;

Status infer_shapes(onnx::ModelProto& model) {
  auto& graph = *model.mutable_graph();
  // Earlier passes' symbolic dimensions would survive and block folding.
  graph.clear_value_info();
  // The element type stays. The type is tested first because the mutable accessors would turn a
  // sequence output into a tensor one.
  for (auto& output : *graph.mutable_output())
    if (output.type().has_tensor_type()) output.mutable_type()->mutable_tensor_type()->clear_shape();
  try {
    // No type check, not strict, but with data propagation: the contents of small shape tensors
    // are followed too, so a Reshape to a computed target can get static dimensions.
    onnx::shape_inference::InferShapes(model, onnx::OpSchemaRegistry::Instance(),
                                       onnx::ShapeInferenceOptions(false, 0, true));
  } catch (const std::exception& error) {
    return fail(std::string("shape inference failed: ") + error.what());
  }
  return {};
}

// An unknown rank or a single symbolic dimension gives nullopt; a scalar gives an empty list. So
// [1, 3, 224, 224] comes back whole and [N, 3, 224, 224] not at all.
std::optional<std::vector<std::int64_t>> static_dims(const onnx::ValueInfoProto& info) {
  if (!info.type().has_tensor_type() || !info.type().tensor_type().has_shape()) return std::nullopt;
  std::vector<std::int64_t> dims;
  for (const auto& d : info.type().tensor_type().shape().dim()) {
    if (!d.has_dim_value()) return std::nullopt;
    dims.push_back(d.dim_value());
  }
  return dims;
}

// Good for one run(): rebuild() moves tensors out of the graph that weights_ points into.
class FoldPass {
 public:
  FoldPass(onnx::GraphProto& graph, int opset, const WeightIndex& elsewhere) : graph_(graph), opset_(opset) {
    for (const auto& tensor : graph.initializer()) {
      auto held = elsewhere.find(tensor.name());
      weights_[tensor.name()] = held == elsewhere.end() ? &tensor : held->second;
    }
    auto note = [this](const onnx::ValueInfoProto& info) {
      if (auto dims = static_dims(info)) shapes_[info.name()] = std::move(*dims);
    };
    for (const auto& info : graph.input()) note(info);
    for (const auto& info : graph.value_info()) note(info);
    for (const auto& info : graph.output()) note(info);
  }

  // True when at least one node was folded.
  bool run() {
    std::vector<bool> folded(std::size_t(graph_.node_size()), false);
    bool any = false;
    for (int i = 0; i < graph_.node_size(); ++i) {
      const auto& node = graph_.node(i);
      std::vector<const ConstTensor*> inputs;
      bool known = true;
      for (int k = 0; k < node.input_size() && known; ++k) {
        const std::string& name = node.input(k);
        if (name.empty()) {
          inputs.push_back(nullptr);
          continue;
        }
        const ConstTensor* value = lookup(name, node.op_type() == "Shape");
        known = value != nullptr;
        // The pointers stay valid while later lookups insert, since an unordered_map does not move
        // its elements when it grows.
        inputs.push_back(value);
      }
      if (!known) continue;
      auto outputs = evaluate_node(node, inputs, opset_);
      // A node that cannot be evaluated, or yields another number of outputs than it declares,
      // stays in the graph as it is.
      if (!outputs || int(outputs->size()) != node.output_size()) continue;
      for (int k = 0; k < node.output_size(); ++k) values_[node.output(k)] = std::move((*outputs)[std::size_t(k)]);
      folded[std::size_t(i)] = true;
      any = true;
    }
    if (any) rebuild(folded);
    return any;
  }

 private:
  // The constant behind a name, converting a weight on first use; for the
  // input of a Shape, a statically shaped value is enough.
  const ConstTensor* lookup(const std::string& name, bool shape_is_enough) {
    if (auto found = values_.find(name); found != values_.end()) return &found->second;
    if (auto weight = weights_.find(name); weight != weights_.end()) {
      auto value = const_tensor_of(*weight->second);
      if (value) return &(values_[name] = std::move(*value));
      if (!shape_is_enough) return nullptr;
      ConstTensor dims_only;
      dims_only.dims.assign(weight->second->dims().begin(), weight->second->dims().end());
      dims_only.shape_only = true;
      // Kept apart from values_, so that dimensions without contents never reach another operator
      // than Shape, nor rebuild() as a weight.
      return &(shape_only_[name] = std::move(dims_only));
    }
    if (!shape_is_enough) return nullptr;
    if (auto found = shape_only_.find(name); found != shape_only_.end()) return &found->second;
    auto shape = shapes_.find(name);
    if (shape == shapes_.end()) return nullptr;
    ConstTensor dims_only;
    dims_only.dims = shape->second;
    dims_only.shape_only = true;
    return &(shape_only_[name] = std::move(dims_only));
  }

  // Folded nodes go; the folded values still read by a remaining node or
  // answered as an output become weights; weights nobody reads go.
  void rebuild(const std::vector<bool>& folded) {
    google::protobuf::RepeatedPtrField<onnx::NodeProto> kept;
    std::unordered_set<std::string> read;
    for (int i = 0; i < graph_.node_size(); ++i) {
      if (folded[std::size_t(i)]) continue;
      // Names are collected before the move below empties the node.
      for (const auto& name : graph_.node(i).input()) read.insert(name);
      *kept.Add() = std::move(*graph_.mutable_node(i));
    }
    for (const auto& output : graph_.output()) read.insert(output.name());
    graph_.mutable_node()->Swap(&kept);

    google::protobuf::RepeatedPtrField<onnx::TensorProto> weights;
    std::unordered_set<std::string> have;
    for (auto& tensor : *graph_.mutable_initializer()) {
      if (!read.count(tensor.name())) continue;
      have.insert(tensor.name());
      *weights.Add() = std::move(tensor);
    }
    // values_ also holds weights that lookup() converted; `have` keeps those from being added a
    // second time. Example: W feeds a folded node making Y, and a kept node reads only Y: W goes
    // and Y is added.
    for (const auto& [name, value] : values_)
      if (read.count(name) && !have.count(name)) *weights.Add() = tensor_proto_of(value, name);
    graph_.mutable_initializer()->Swap(&weights);

    // A weight that was also listed as an input leaves the inputs with it.
    std::unordered_set<std::string> names;
    for (const auto& tensor : graph_.initializer()) names.insert(tensor.name());
    google::protobuf::RepeatedPtrField<onnx::ValueInfoProto> inputs;
    for (int i = 0; i < graph_.input_size(); ++i) {
      const auto& input = graph_.input(i);
      // Only the names in weights_ are used here; the tensors behind its pointers may already have
      // been moved from.
      const bool was_weight = weights_.count(input.name()) > 0;
      if (was_weight && !names.count(input.name())) continue;
      *inputs.Add() = input;
    }
    graph_.mutable_input()->Swap(&inputs);
  }

  onnx::GraphProto& graph_;
  int opset_;
  std::unordered_map<std::string, const onnx::TensorProto*> weights_;
  std::unordered_map<std::string, std::vector<std::int64_t>> shapes_;
  std::unordered_map<std::string, ConstTensor> values_;
  std::unordered_map<std::string, ConstTensor> shape_only_;
};

}  // namespace

// 0 means that no default-domain entry exists, which fold_constants() turns into a failure.
int default_opset(const onnx::ModelProto& model) {
  for (const auto& opset : model.opset_import())
    if (opset.domain().empty() || opset.domain() == "ai.onnx") return int(opset.version());
  return 0;
}

Status fold_constants(onnx::ModelProto& model, const WeightIndex& elsewhere) {
  const int opset = default_opset(model);
  if (opset == 0) return fail("the model names no operator set");
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    QV_CHECK(infer_shapes(model));
    if (!FoldPass(*model.mutable_graph(), opset, elsewhere).run()) return {};
  }
  // Reached only when the last allowed pass still folded something: its rewrite has not been
  // inferred yet, whereas the early return follows a sweep that changed nothing.
  return infer_shapes(model);
}

}  // namespace quorvel::analysis
