/*
 * Turns the bytes of an ONNX model into a graph whose real input has one fixed shape, and reads
 * weights out as floats. prepare_onnx_graph parses, pins the input, notes the first output's name,
 * folds Identity nodes over weights and serializes the result; read_onnx_model feeds the same
 * parser from a mapped file. The steps edit the parsed graph in place, and failures come back as
 * messages in a Result.
 */
#include "analysis/onnx_graph.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <map>
#include <set>

#include "core/os_error.h"

namespace quorvel::analysis {

namespace {

bool has_external_data(const onnx::TensorProto& tensor) {
  return tensor.data_location() == onnx::TensorProto::EXTERNAL || tensor.external_data_size() > 0;
}

}  // namespace

Result<onnx::ModelProto> parse_onnx_model(std::string_view bytes) {
  onnx::ModelProto model;
  // ParseFromArray takes an int length, so a larger buffer is refused before the cast could change
  // its size.
  if (bytes.size() > std::size_t(std::numeric_limits<int>::max()) || !model.ParseFromArray(bytes.data(), int(bytes.size())))
    return fail("the file is not an ONNX model");
  // Nothing reads fields this version of the format does not know; dropping
  // them keeps the per-shape copies small.
  model.DiscardUnknownFields();
  // prepare_onnx_graph reads output(0) without a check of its own and relies on this one.
  if (!model.has_graph() || model.graph().input_size() == 0 || model.graph().output_size() == 0)
    return fail("the model has no graph with an input and an output");
  for (const auto& tensor : model.graph().initializer())
    if (has_external_data(tensor)) return fail("the weight " + tensor.name() + " is stored outside the file");
  return model;
}

Result<onnx::ModelProto> read_onnx_model(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("the file cannot be opened: " + last_os_error_text());
  struct stat info {};
  // An empty file is refused here too, because mmap fails for a length of zero.
  if (::fstat(fd, &info) != 0 || info.st_size <= 0) {
    ::close(fd);
    return fail("the file cannot be read");
  }
  // The mapping outlives its descriptor, which can therefore be closed at once on either result.
  void* data = ::mmap(nullptr, std::size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (data == MAP_FAILED) return fail("the file cannot be read: " + last_os_error_text());
  // The parsed model holds its own copies, so the mapping is needed only during this call.
  auto model = parse_onnx_model(std::string_view(static_cast<const char*>(data), std::size_t(info.st_size)));
  ::munmap(data, std::size_t(info.st_size));
  return model;
}

// Overwrites the declared type and shape of the real input and returns its name. Width 640 and
// height 480 give the dimensions 1, 3, 480, 640, height before width.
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

// Replaces an Identity node that only renames a weight by a copy of the weight under the node's
// output name, so the readers of that name need no edit. Copies enter the index at once, so a
// chain listed in order folds in one pass: W to a makes a a weight, then a to b folds too.
void fold_identity_of_weights(onnx::GraphProto& graph) {
  std::map<std::string, int> weight_index;
  for (int i = 0; i < graph.initializer_size(); ++i) weight_index[graph.initializer(i).name()] = i;
  std::set<std::string> outputs;
  for (const auto& output : graph.output()) outputs.insert(output.name());
  auto* nodes = graph.mutable_node();
  for (int i = 0; i < nodes->size();) {
    const auto& node = nodes->Get(i);
    // Graph outputs stay produced by their nodes, and a name that a weight already holds must not
    // get a second initializer.
    const bool foldable = node.op_type() == "Identity" && node.domain().empty() && node.input_size() == 1 &&
                          node.output_size() == 1 && weight_index.count(node.input(0)) &&
                          !weight_index.count(node.output(0)) && !outputs.count(node.output(0));
    if (!foldable) {
      ++i;
      continue;
    }
    // Copied rather than renamed, because other nodes may still read the weight under its old
    // name.
    onnx::TensorProto copy = graph.initializer(weight_index.at(node.input(0)));
    copy.set_name(node.output(0));
    weight_index[copy.name()] = graph.initializer_size();
    *graph.add_initializer() = std::move(copy);
    // i stays where it is, since the next node moves into this slot; node must not be used after
    // the erase.
    nodes->erase(nodes->begin() + i);
  }
}

Result<PreparedGraph> prepare_onnx_graph(std::string_view bytes, std::uint32_t width, std::uint32_t height) {
  auto model = QV_TRY(parse_onnx_model(bytes));
  auto& graph = *model.mutable_graph();
  PreparedGraph prepared;
  prepared.input_name = QV_TRY(pin_input(graph, width, height));
  prepared.output_name = graph.output(0).name();
  fold_identity_of_weights(graph);
  if (!model.SerializeToString(&prepared.model)) return fail("the model cannot be written back");
  return prepared;
}

// Product of the dimensions, or -1 for a negative one or a product beyond 64 bits. No dimensions
// give 1, and a zero dimension gives 0 without reaching the division.
std::int64_t element_count(const onnx::TensorProto& tensor) {
  std::int64_t count = 1;
  for (auto d : tensor.dims()) {
    if (d < 0 || (d > 0 && count > std::numeric_limits<std::int64_t>::max() / d)) return -1;
    count *= d;
  }
  return count;
}

// The numbers may lie in raw bytes or in the float field, and either must match the dimensions
// exactly: shape 2 x 3 needs 24 bytes or 6 entries.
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
