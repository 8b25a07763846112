#include "analysis/inference/onnx_graph.h"

// Before <sys/mman.h>, whose MAP_TYPE macro would break the checker's parser header.
#include <onnx/checker.h>
#include <onnx/defs/schema.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/file_ops.h"
#include "core/os_error.h"

namespace quorvel::analysis {

namespace {

// Far beyond the models the engines are for (the DINOv2-small file: 88.5 MB
// and about a thousand nodes, 1,300 with its layer normalisations written out;
// the MobileNetV3 file: a few MB and a few hundred nodes), and small enough
// that shape inference and folding of a graph at the bounds stay short.
constexpr std::uint64_t kMaxModelBytes = std::uint64_t(256) << 20;
constexpr int kMaxNodes = 20000;
constexpr int kMaxWeights = 20000;

std::string too_large_text() {
  return "the file is larger than the " + std::to_string(kMaxModelBytes >> 20) + " MiB a model may have";
}

bool has_external_data(const onnx::TensorProto& tensor) {
  return tensor.data_location() == onnx::TensorProto::EXTERNAL || tensor.external_data_size() > 0;
}

// Every node of the graph and of the graphs in its nodes' attributes, until
// `visit` answers a failure. The nesting is bounded by the parser's depth limit.
Status for_each_node(const onnx::GraphProto& graph, const std::function<Status(const onnx::NodeProto&)>& visit) {
  for (const auto& node : graph.node()) {
    QV_CHECK(visit(node));
    for (const auto& attribute : node.attribute()) {
      if (attribute.has_g()) QV_CHECK(for_each_node(attribute.g(), visit));
      for (const auto& nested : attribute.graphs()) QV_CHECK(for_each_node(nested, visit));
    }
  }
  return {};
}

// The checker's text on one line and of a readable length (it quotes whole nodes).
std::string checker_text(const std::exception& error) {
  std::string text = error.what();
  for (char& c : text)
    if (c == '\n') c = ' ';
  if (text.size() > 300) text = text.substr(0, 300) + "...";
  return text;
}

// Shape inference trusts its graph: a cycle, a value no node makes, an unknown
// operator or a function of the model's own can crash it or run for minutes.
// So a graph goes no further unless it is small enough, every operator is one
// of the standard set, and ONNX's checker finds it sound (every node input
// made before it, each value made once, every node as its operator defines
// it).
Status check_graph(const onnx::ModelProto& model) {
  const auto& graph = model.graph();
  if (model.functions_size() > 0) return fail("the model defines functions of its own");
  if (graph.initializer_size() == 0) return fail("the graph has no weights");
  if (graph.initializer_size() > kMaxWeights)
    return fail("the graph has more than " + std::to_string(kMaxWeights) + " weights");
  int nodes = 0;
  QV_CHECK(for_each_node(graph, [&nodes](const onnx::NodeProto&) -> Status {
    if (++nodes > kMaxNodes) return fail("the graph has more than " + std::to_string(kMaxNodes) + " nodes");
    return {};
  }));

  std::unordered_map<std::string, int> opsets;
  for (const auto& opset : model.opset_import()) opsets[opset.domain()] = int(opset.version());
  const auto standard = opsets.count("") ? opsets.find("") : opsets.find("ai.onnx");
  if (standard == opsets.end() || standard->second < 1) return fail("the model names no operator set");
  const int version = standard->second;
  opsets[""] = opsets["ai.onnx"] = version;
  QV_CHECK(for_each_node(graph, [version](const onnx::NodeProto& node) -> Status {
    if (!node.domain().empty() && node.domain() != "ai.onnx")
      return fail("the operator " + node.op_type() + " of the domain " + node.domain() + " is not known");
    if (!onnx::OpSchemaRegistry::Schema(node.op_type(), version, ""))
      return fail("the operator " + node.op_type() + " is not known at operator set " + std::to_string(version));
    return {};
  }));

  for (const auto& input : graph.input())
    if (!input.type().has_tensor_type() || !input.type().tensor_type().has_elem_type())
      return fail("the input " + input.name() + " is not a typed tensor");
  std::unordered_set<std::string> made;
  for (const auto& input : graph.input()) made.insert(input.name());
  for (const auto& tensor : graph.initializer()) made.insert(tensor.name());
  for (const auto& node : graph.node()) made.insert(node.output().begin(), node.output().end());
  for (const auto& output : graph.output())
    if (!made.count(output.name())) return fail("the output " + output.name() + " is made by no node");

  onnx::checker::CheckerContext context;
  // A newer format version than the checker's is checked by the rules it knows.
  context.set_ir_version(int(std::min<std::int64_t>(model.ir_version(), onnx::Version::IR_VERSION)));
  context.set_opset_imports(std::move(opsets));
  // The declared shapes of inputs and outputs are not taken over (input 0 is
  // pinned, the rest inferred), so their absence is no fault.
  context.set_is_main_graph(false);
  try {
    onnx::checker::check_graph(graph, context, onnx::checker::LexicalScopeContext());
  } catch (const std::exception& error) {
    return fail("the graph is not sound: " + checker_text(error));
  }
  return {};
}

}  // namespace

Result<onnx::ModelProto> parse_onnx_model(std::string_view bytes) {
  onnx::ModelProto model;
  if (bytes.size() > kMaxModelBytes) return fail(too_large_text());
  if (bytes.size() > std::size_t(std::numeric_limits<int>::max()) || !model.ParseFromArray(bytes.data(), int(bytes.size())))
    return fail("the file is not an ONNX model");
  // Nothing reads fields this version of the format does not know; dropping
  // them keeps the per-shape copies small.
  model.DiscardUnknownFields();
  if (!model.has_graph() || model.graph().input_size() == 0 || model.graph().output_size() == 0)
    return fail("the model has no graph with an input and an output");
  for (const auto& tensor : model.graph().initializer())
    if (has_external_data(tensor)) return fail("the weight " + tensor.name() + " is stored outside the file");
  QV_CHECK(check_graph(model));
  return model;
}

Result<onnx::ModelProto> read_onnx_model(const std::string& path) {
  // Opened as a regular file only: a FIFO in the model's place would block the
  // open forever.
  auto file = fs::ReadableFile::open(path);
  if (!file) return fail("the file cannot be opened: " + file.error());
  const std::uint64_t size = file->size();
  if (size == 0) return fail("the file cannot be read");
  if (size > kMaxModelBytes) return fail(too_large_text());
  void* data = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_PRIVATE, file->fd(), 0);
  if (data == MAP_FAILED) return fail("the file cannot be read: " + last_os_error_text());
  auto model = parse_onnx_model(std::string_view(static_cast<const char*>(data), std::size_t(size)));
  ::munmap(data, std::size_t(size));
  return model;
}

Result<std::string> pin_input(onnx::GraphProto& graph, std::uint32_t width, std::uint32_t height) {
  // Older exporters list the weights among the inputs; the real input is the
  // first one that is not a weight.
  std::set<std::string> weights;
  for (const auto& tensor : graph.initializer()) weights.insert(tensor.name());
  for (auto& input : *graph.mutable_input()) {
    if (weights.count(input.name())) continue;
    auto* tensor = input.mutable_type()->mutable_tensor_type();
    tensor->set_elem_type(onnx::TensorProto::FLOAT);
    auto* shape = tensor->mutable_shape();
    shape->clear_dim();
    for (std::uint32_t extent : {1u, 3u, height, width}) shape->add_dim()->set_dim_value(extent);
    return input.name();
  }
  return fail("the model has no input besides its weights");
}

void fold_identity_of_weights(onnx::GraphProto& graph) {
  std::map<std::string, int> weight_index;
  for (int i = 0; i < graph.initializer_size(); ++i) weight_index[graph.initializer(i).name()] = i;
  std::set<std::string> outputs;
  for (const auto& output : graph.output()) outputs.insert(output.name());
  auto* nodes = graph.mutable_node();
  for (int i = 0; i < nodes->size();) {
    const auto& node = nodes->Get(i);
    const bool foldable = node.op_type() == "Identity" && node.domain().empty() && node.input_size() == 1 &&
                          node.output_size() == 1 && weight_index.count(node.input(0)) &&
                          !weight_index.count(node.output(0)) && !outputs.count(node.output(0));
    if (!foldable) {
      ++i;
      continue;
    }
    onnx::TensorProto copy = graph.initializer(weight_index.at(node.input(0)));
    copy.set_name(node.output(0));
    weight_index[copy.name()] = graph.initializer_size();
    *graph.add_initializer() = std::move(copy);
    nodes->erase(nodes->begin() + i);
  }
}

Result<PreparedGraph> prepare_onnx_graph(std::string_view bytes, std::uint32_t width, std::uint32_t height) {
  return prepare_onnx_graph(QV_TRY(parse_onnx_model(bytes)), width, height);
}

Result<PreparedGraph> prepare_onnx_graph(onnx::ModelProto model, std::uint32_t width, std::uint32_t height) {
  auto& graph = *model.mutable_graph();
  PreparedGraph prepared;
  prepared.input_name = QV_TRY(pin_input(graph, width, height));
  prepared.output_name = graph.output(0).name();
  fold_identity_of_weights(graph);
  if (!model.SerializeToString(&prepared.model)) return fail("the model cannot be written back");
  return prepared;
}

std::int64_t element_count(const onnx::TensorProto& tensor) {
  std::int64_t count = 1;
  for (auto d : tensor.dims()) {
    if (d < 0 || (d > 0 && count > std::numeric_limits<std::int64_t>::max() / d)) return -1;
    count *= d;
  }
  return count;
}

Result<std::vector<float>> float_values(const onnx::TensorProto& tensor) {
  if (tensor.data_type() != onnx::TensorProto::FLOAT) return fail("the weight " + tensor.name() + " is not 32-bit float");
  const std::int64_t count = element_count(tensor);
  std::vector<float> values;
  if (tensor.has_raw_data()) {
    if (count < 0 || tensor.raw_data().size() != std::size_t(count) * sizeof(float))
      return fail("the weight " + tensor.name() + " has the wrong size");
    values.resize(std::size_t(count));
    std::memcpy(values.data(), tensor.raw_data().data(), tensor.raw_data().size());
  } else {
    if (count < 0 || tensor.float_data_size() != count) return fail("the weight " + tensor.name() + " has the wrong size");
    values.assign(tensor.float_data().begin(), tensor.float_data().end());
  }
  return values;
}

}  // namespace quorvel::analysis
