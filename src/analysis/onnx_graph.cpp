#include "analysis/onnx_graph.h"

#include <optional>
#include <set>
#include <vector>

namespace quorvel::analysis {

namespace {

constexpr const char* kBadModel = "ONNX model is malformed";

// ModelProto, GraphProto, ValueInfoProto, TypeProto, TensorProto field numbers.
constexpr std::uint32_t kModelGraph = 7;
constexpr std::uint32_t kGraphInitializer = 5, kGraphInput = 11, kGraphOutput = 12, kGraphValueInfo = 13;
constexpr std::uint32_t kValueInfoName = 1, kValueInfoType = 2;
constexpr std::uint32_t kTensorName = 8;
constexpr std::uint32_t kTypeTensor = 1, kTensorElemType = 1, kTensorShape = 2, kShapeDim = 1, kDimValue = 1, kDimParam = 2;
constexpr std::uint64_t kFloat = 1;

enum Wire : std::uint32_t { varint = 0, fixed64 = 1, bytes = 2, fixed32 = 5 };

struct Field {
  std::uint32_t number = 0;
  std::uint32_t wire = 0;
  std::uint64_t value = 0;   // varint
  std::string_view payload;  // length-delimited or fixed
};

std::optional<std::uint64_t> read_varint(std::string_view data, std::size_t& pos) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64 && pos < data.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(data[pos++]);
    value |= std::uint64_t(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return value;
  }
  return std::nullopt;
}

std::optional<std::vector<Field>> parse_message(std::string_view data) {
  std::vector<Field> fields;
  std::size_t pos = 0;
  while (pos < data.size()) {
    const auto key = read_varint(data, pos);
    if (!key) return std::nullopt;
    Field field{static_cast<std::uint32_t>(*key >> 3), static_cast<std::uint32_t>(*key & 7), 0, {}};
    switch (field.wire) {
      case varint: {
        const auto v = read_varint(data, pos);
        if (!v) return std::nullopt;
        field.value = *v;
        break;
      }
      case fixed64:
      case fixed32: {
        const std::size_t n = field.wire == fixed64 ? 8 : 4;
        if (data.size() - pos < n) return std::nullopt;
        field.payload = data.substr(pos, n);
        pos += n;
        break;
      }
      case bytes: {
        const auto n = read_varint(data, pos);
        if (!n || *n > data.size() - pos) return std::nullopt;
        field.payload = data.substr(pos, *n);
        pos += *n;
        break;
      }
      default:
        return std::nullopt;
    }
    fields.push_back(field);
  }
  return fields;
}

void write_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

void write_bytes_field(std::string& out, std::uint32_t number, std::string_view payload) {
  write_varint(out, std::uint64_t(number) << 3 | bytes);
  write_varint(out, payload.size());
  out += payload;
}

void write_varint_field(std::string& out, std::uint32_t number, std::uint64_t value) {
  write_varint(out, std::uint64_t(number) << 3 | varint);
  write_varint(out, value);
}

void write_field(std::string& out, const Field& f) {
  if (f.wire == varint)
    write_varint_field(out, f.number, f.value);
  else if (f.wire == bytes)
    write_bytes_field(out, f.number, f.payload);
  else {
    write_varint(out, std::uint64_t(f.number) << 3 | f.wire);
    out += f.payload;
  }
}

std::string string_field(std::string_view message, std::uint32_t number) {
  auto fields = parse_message(message);
  if (!fields) return {};
  for (const auto& f : *fields)
    if (f.number == number && f.wire == bytes) return std::string(f.payload);
  return {};
}

// TypeProto { tensor_type { elem_type FLOAT, shape [1, 3, H, W] } }
std::string float_input_type(std::uint32_t width, std::uint32_t height) {
  std::string shape;
  for (std::uint64_t extent : {std::uint64_t(1), std::uint64_t(3), std::uint64_t(height), std::uint64_t(width)}) {
    std::string dim;
    write_varint_field(dim, kDimValue, extent);
    write_bytes_field(shape, kShapeDim, dim);
  }
  std::string tensor;
  write_varint_field(tensor, kTensorElemType, kFloat);
  write_bytes_field(tensor, kTensorShape, shape);
  std::string type;
  write_bytes_field(type, kTypeTensor, tensor);
  return type;
}

// Every extent of a declared shape made symbolic: the engine works the sizes
// out itself (it insists on a declared element type and rank).
std::string symbolic_shape(std::string_view shape) {
  std::string out;
  const auto fields = parse_message(shape);
  if (!fields) return out;
  int index = 0;
  for (const auto& f : *fields) {
    if (f.number != kShapeDim) {
      write_field(out, f);
      continue;
    }
    std::string dim;
    write_bytes_field(dim, kDimParam, "dim" + std::to_string(index++));
    write_bytes_field(out, kShapeDim, dim);
  }
  return out;
}

std::string with_symbolic_shape(std::string_view type) {
  std::string out;
  const auto fields = parse_message(type);
  if (!fields) return out;
  for (const auto& f : *fields) {
    if (f.number != kTypeTensor || f.wire != bytes) {
      write_field(out, f);
      continue;
    }
    std::string tensor;
    const auto tensor_fields = parse_message(f.payload);
    if (tensor_fields)
      for (const auto& t : *tensor_fields) {
        if (t.number == kTensorShape && t.wire == bytes)
          write_bytes_field(tensor, kTensorShape, symbolic_shape(t.payload));
        else
          write_field(tensor, t);
      }
    write_bytes_field(out, kTypeTensor, tensor);
  }
  return out;
}

std::string output_with_symbolic_shape(std::string_view value_info) {
  std::string out;
  const auto fields = parse_message(value_info);  // checked by the caller
  for (const auto& f : *fields) {
    if (f.number == kValueInfoType && f.wire == bytes)
      write_bytes_field(out, f.number, with_symbolic_shape(f.payload));
    else
      write_field(out, f);
  }
  return out;
}

std::string value_info_with_type(std::string_view value_info, const std::string& type) {
  std::string out;
  const auto fields = parse_message(value_info);  // checked by the caller
  for (const auto& f : *fields) {
    if (f.number == kValueInfoType) continue;
    write_field(out, f);
  }
  write_bytes_field(out, kValueInfoType, type);
  return out;
}

}  // namespace

Result<PreparedGraph> prepare_onnx_graph(std::string_view model, std::uint32_t width, std::uint32_t height,
                                         bool drop_declared_outputs) {
  const auto model_fields = parse_message(model);
  if (!model_fields) return fail(kBadModel);
  PreparedGraph prepared;
  bool have_graph = false;
  for (const auto& field : *model_fields) {
    if (field.number != kModelGraph || field.wire != bytes) {
      write_field(prepared.model, field);
      continue;
    }
    const auto graph_fields = parse_message(field.payload);
    if (!graph_fields) return fail(kBadModel);
    // Older exporters list the weights among the inputs; the real input is the
    // first one that is not a weight.
    std::set<std::string> weights;
    for (const auto& f : *graph_fields)
      if (f.number == kGraphInitializer && f.wire == bytes) weights.insert(string_field(f.payload, kTensorName));
    std::string graph;
    bool input_done = false;
    for (const auto& f : *graph_fields) {
      if (f.wire == bytes && (f.number == kGraphInput || f.number == kGraphOutput || f.number == kGraphValueInfo) &&
          !parse_message(f.payload))
        return fail(kBadModel);
      if (f.number == kGraphInput && f.wire == bytes && !input_done) {
        const auto name = string_field(f.payload, kValueInfoName);
        if (!weights.count(name)) {
          input_done = true;
          prepared.input_name = name;
          write_bytes_field(graph, f.number, value_info_with_type(f.payload, float_input_type(width, height)));
          continue;
        }
      }
      if (f.number == kGraphOutput && f.wire == bytes) {
        if (prepared.output_name.empty()) prepared.output_name = string_field(f.payload, kValueInfoName);
        if (drop_declared_outputs) {
          write_bytes_field(graph, f.number, output_with_symbolic_shape(f.payload));
          continue;
        }
      }
      if (f.number == kGraphValueInfo && drop_declared_outputs) continue;
      write_field(graph, f);
    }
    if (!input_done || prepared.output_name.empty()) return fail(kBadModel);
    write_bytes_field(prepared.model, kModelGraph, graph);
    have_graph = true;
  }
  if (!have_graph) return fail(kBadModel);
  return prepared;
}

}  // namespace quorvel::analysis
