/*
 * Writes small ONNX graphs straight to protobuf wire bytes, without the generated message classes.
 * A nested message stands behind its length, which is known once its bytes are complete, so the
 * innermost parts are built first, in strings of their own: attributes go into nodes, then nodes,
 * weights and value descriptions into the graph, and the graph into the model. The projections at
 * the end join these steps into whole models from a rank 4 input x to an output y. Nothing is
 * checked on the way, so names and shapes must already agree.
 */
#pragma once
// Tiny ONNX models written by hand (ONNX files are protocol buffers), so that
// the embedding path runs through a real inference engine without a real model.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quorvel::testing::onnx {

// Seven bits a byte, lowest first, with the high bit set on all bytes but the last: 300 gives
// 0xAC, then 0x02. Zero still writes one byte.
inline void varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) { out += char((v & 0x7F) | 0x80); v >>= 7; }
  out += char(v);
}
// The key is the field number above three bits of wire type, here 0. A negative value comes in as
// its two's complement, so the -1 of a shape takes ten bytes.
inline void field_varint(std::string& out, int number, std::uint64_t v) { varint(out, std::uint64_t(number) << 3); varint(out, v); }
// Wire type 2 serves strings, raw bytes and nested messages alike; field 5 gets the key 5 << 3 | 2
// = 42.
inline void field_bytes(std::string& out, int number, const std::string& payload) {
  varint(out, std::uint64_t(number) << 3 | 2);
  varint(out, payload.size());
  out += payload;
}

struct Attribute {
  std::string name;
  std::vector<std::int64_t> ints;  // one value: INT, several: INTS
  // Set by hand, because the size of ints cannot tell a list of one value from a single INT.
  bool list = false;
};

inline std::string node(const std::string& op, const std::vector<std::string>& inputs, const std::string& output,
                        const std::vector<Attribute>& attributes = {}) {
  std::string n;
  // ONNX tells inputs apart by position, so their order here is the operator's own.
  for (const auto& in : inputs) field_bytes(n, 1, in);
  field_bytes(n, 2, output);
  field_bytes(n, 3, output + "_node");
  field_bytes(n, 4, op);
  for (const auto& a : attributes) {
    std::string attr;
    field_bytes(attr, 1, a.name);
    if (a.list) {
      for (auto v : a.ints) field_varint(attr, 8, std::uint64_t(v));
      field_varint(attr, 20, 7);  // INTS
    } else {
      // Without list, the first value alone is written, and ints must not be empty.
      field_varint(attr, 3, std::uint64_t(a.ints[0]));
      field_varint(attr, 20, 2);  // INT
    }
    field_bytes(n, 5, attr);
  }
  return n;
}

inline std::string float_tensor(const std::string& name, const std::vector<std::int64_t>& dims, const std::vector<float>& values) {
  std::string t;
  for (auto d : dims) field_varint(t, 1, std::uint64_t(d));
  field_varint(t, 2, 1);  // FLOAT
  field_bytes(t, 8, name);
  // The bytes are copied in host order, which is the little-endian order of ONNX raw data on a
  // little-endian machine. The product of dims must equal the number of values.
  std::string raw(values.size() * 4, '\0');
  std::memcpy(raw.data(), values.data(), raw.size());
  field_bytes(t, 9, raw);
  return t;
}

inline std::string int64_tensor(const std::string& name, const std::vector<std::int64_t>& values) {
  std::string t;
  // One dimension holding the count, the form in which Reshape takes its target shape.
  field_varint(t, 1, values.size());
  field_varint(t, 2, 7);  // INT64
  field_bytes(t, 8, name);
  std::string raw(values.size() * 8, '\0');
  std::memcpy(raw.data(), values.data(), raw.size());
  field_bytes(t, 9, raw);
  return t;
}

// A float tensor value with symbolic dimensions (dim_param), as exporters write
// dynamic inputs.
inline std::string value_info(const std::string& name, int rank) {
  std::string shape;
  for (int i = 0; i < rank; ++i) {
    std::string dim;
    field_bytes(dim, 2, "d" + std::to_string(i));
    field_bytes(shape, 1, dim);
  }
  std::string tensor;
  field_varint(tensor, 1, 1);
  field_bytes(tensor, 2, shape);
  std::string type;
  field_bytes(type, 1, tensor);
  std::string info;
  field_bytes(info, 1, name);
  field_bytes(info, 2, type);
  return info;
}

inline std::string model(const std::vector<std::string>& nodes, const std::vector<std::string>& initializers,
                         const std::string& input, int input_rank, const std::string& output, int output_rank) {
  std::string graph;
  for (const auto& n : nodes) field_bytes(graph, 1, n);
  field_bytes(graph, 2, "test");
  for (const auto& i : initializers) field_bytes(graph, 5, i);
  field_bytes(graph, 11, value_info(input, input_rank));
  field_bytes(graph, 12, value_info(output, output_rank));
  std::string m;
  field_varint(m, 1, 7);  // IR version
  std::string opset;
  field_varint(opset, 2, 13);
  field_bytes(m, 8, opset);
  // The graph is field 7 yet follows field 8; protobuf readers take fields in any order.
  field_bytes(m, 7, graph);
  return m;
}

// Fixed weights for a projection of the three channels onto `length` values.
inline std::vector<float> test_weights(std::int64_t length) {
  // Row-major, a row per channel. The rows are shifted by 0, 0.03 and 0.02 against each other, so
  // swapping two channels of unequal mean changes the result.
  std::vector<float> w(3 * length);
  for (std::int64_t c = 0; c < 3; ++c)
    for (std::int64_t j = 0; j < length; ++j) w[c * length + j] = float((j % 7) - 3 + c) * 0.01f + (c == 1 ? 0.02f : 0.0f);
  return w;
}

// [1,3,H,W] → channel means [1,3] → × weights [3, length] → [1, length].
inline std::string pooled_projection(const std::vector<float>& weights, std::int64_t length) {
  // Pooling leaves [1,3,1,1]; Flatten at axis 1 makes it the [1,3] that MatMul needs.
  return model({node("GlobalAveragePool", {"x"}, "pooled"), node("Flatten", {"pooled"}, "flat", {{"axis", {1}}}),
                node("MatMul", {"flat", "w"}, "y")},
               {float_tensor("w", {3, length}, weights)}, "x", 4, "y", 2);
}

// [1,3,H,W] → tokens [1, H×W, 3] → × weights [3, length] → [1, H×W, length].
inline std::string token_projection(const std::vector<float>& weights, std::int64_t length) {
  // The -1 lets Reshape work out H×W, so one model takes images of different sizes. Transpose then
  // puts the channels last, to meet the three rows of w.
  return model({node("Reshape", {"x", "shape"}, "rows"), node("Transpose", {"rows"}, "tokens", {{"perm", {0, 2, 1}, true}}),
                node("MatMul", {"tokens", "w"}, "y")},
               {int64_tensor("shape", {1, 3, -1}), float_tensor("w", {3, length}, weights)}, "x", 4, "y", 3);
}

// [1,3,H,W] → a single token [1, 1, 3] → [1, 1, length]: a class token only.
inline std::string single_token(const std::vector<float>& weights, std::int64_t length) {
  return model({node("GlobalAveragePool", {"x"}, "pooled"), node("Reshape", {"pooled", "shape"}, "token"),
                node("MatMul", {"token", "w"}, "y")},
               {int64_tensor("shape", {1, 1, 3}), float_tensor("w", {3, length}, weights)}, "x", 4, "y", 3);
}

}  // namespace quorvel::testing::onnx
