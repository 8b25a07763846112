/*
 * Turns a TinyVit description into the bytes of a serialized ONNX model. tiny_vit_model runs a
 * VitWriter, whose model() appends the nodes from the pixels to the last hidden state and calls
 * block() once per layer. The helpers add nodes and initializers to one shared protobuf model and
 * return the names of their results; these names are the sole wiring between nodes. Names and
 * weights come from a counter and a generator state that all calls share, so adding or moving a
 * call changes the weights after it. A writer serves one model() call, since a second would append
 * to the same graph.
 */
#pragma once
// A DINOv2-shaped ViT of any width written from C++ with deterministic weights,
// in the layout an exporter writes at operator set 17 (patch convolution, class
// token, position embeddings interpolated with a cubic Resize to the input's
// patch grid, LayerNormalization, eager attention, exact GELU, layer scales).
// The committed PyTorch stand-ins check the engine's numbers; this one gives
// the full embedding length of 384 in a file too big to commit.

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <onnx/onnx_pb.h>

namespace quorvel::testing::vit {

struct TinyVit {
  // width must be a multiple of heads, because block() divides them: 384 / 6 = 64 values per head.
  // hidden is the inner width of the MLP, and grid is the side of the stored position grid, 4 × 4
  // = 16 positions by default.
  std::int64_t width = 384, heads = 6, depth = 1, hidden = 32, grid = 4;
  std::uint32_t seed = 1;
  bool tanh_activation = false;  // an activation the engine does not know
  bool class_token_only = false;  // output 0 is [1, 1, width]
};

class VitWriter {
 public:
  explicit VitWriter(const TinyVit& spec) : s_(spec), state_(spec.seed) {}

  std::string model() {
    auto* g = m_.mutable_graph();
    g->set_name("vit");
    m_.set_ir_version(8);
    m_.add_opset_import()->set_version(17);
    auto* in = g->add_input();
    in->set_name("pixel_values");
    auto* shape = in->mutable_type()->mutable_tensor_type();
    shape->set_elem_type(::onnx::TensorProto::FLOAT);
    // Named dimensions instead of numbers leave the input size open, so one file can be prepared
    // for several picture sizes.
    for (const char* d : {"batch", "channels", "height", "width"}) shape->mutable_shape()->add_dim()->set_dim_param(d);

    const std::int64_t D = s_.width, p = 14;
    // Stride equals kernel size, so patches do not overlap: 224 × 224 pixels give 16 × 16 patches.
    // The spread shrinks with the 3 · 14 · 14 = 588 inputs summed per output, to about 0.041.
    op("Conv", {"pixel_values", weight({D, 3, p, p}, 1.0 / std::sqrt(3.0 * p * p)), weight({D}, 0.1)}, "conv",
       [&](::onnx::NodeProto& n) { ints(n, "strides", {p, p}); ints(n, "kernel_shape", {p, p}); });
    op("Shape", {"conv"}, "conv_shape");
    // Keeps entries 2 and 3 of the shape [batch, D, rows, columns], the patch grid of the actual
    // input.
    op("Slice", {"conv_shape", int64s({2}), int64s({4})}, "grid_size");
    op("Reshape", {"conv", int64s({1, D, -1})}, "flat");
    op("Transpose", {"flat"}, "patches", [](::onnx::NodeProto& n) { ints(n, "perm", {0, 2, 1}); });
    // The class token goes first, so 256 patches become 257 tokens; the slice for class_token_only
    // relies on it being at index 0.
    op("Concat", {weight({1, 1, D}, 1.0), "patches"}, "tokens", [](::onnx::NodeProto& n) { int_(n, "axis", 1); });
    op("Concat", {int64s({1, D}), "grid_size"}, "resize_to", [](::onnx::NodeProto& n) { int_(n, "axis", 0); });
    // The computed shape is the fourth input, where Resize takes target sizes and not scales, so
    // the result has exactly as many rows and columns as the patch grid.
    op("Resize", {weight({1, D, s_.grid, s_.grid}, 0.3), "", "", "resize_to"}, "grid_positions", [](::onnx::NodeProto& n) {
      str(n, "mode", "cubic");
      str(n, "coordinate_transformation_mode", "half_pixel");
      float_(n, "cubic_coeff_a", -0.75f);
    });
    // Moves the channels last before flattening, so that each run of D values is one position and
    // the positions follow the patches row by row.
    op("Transpose", {"grid_positions"}, "positions_hwc", [](::onnx::NodeProto& n) { ints(n, "perm", {0, 2, 3, 1}); });
    op("Reshape", {"positions_hwc", int64s({1, -1, D})}, "patch_positions");
    // The class token's position is stored apart from the grid and is not interpolated; it goes
    // first to line up with the class token.
    op("Concat", {weight({1, 1, D}, 0.3), "patch_positions"}, "positions", [](::onnx::NodeProto& n) { int_(n, "axis", 1); });
    op("Add", {"tokens", "positions"}, "x0");

    std::string x = "x0";
    for (std::int64_t b = 0; b < s_.depth; ++b) x = block(x, "b" + std::to_string(b));
    // The graph output is called last_hidden_state in both forms. When a slice follows, the norm
    // needs another name, as a name may be produced once in a graph.
    const std::string out = s_.class_token_only ? "normed_all" : "last_hidden_state";
    layer_norm(x, out);
    if (s_.class_token_only) op("Slice", {out, int64s({0}), int64s({1}), int64s({1})}, "last_hidden_state");
    g->add_output()->set_name("last_hidden_state");
    g->mutable_output(0)->mutable_type()->mutable_tensor_type()->set_elem_type(::onnx::TensorProto::FLOAT);
    return m_.SerializeAsString();
  }

 private:
  // Attention and MLP each normalize their input, scale their result and add it to the
  // unnormalized input. The prefix n keeps the node outputs of different blocks apart.
  std::string block(const std::string& x, const std::string& n) {
    const std::int64_t D = s_.width, h = s_.heads, dh = D / h;
    const std::string a = layer_norm(x, n + "_norm1");
    auto split = [&](const std::string& name, std::vector<std::int64_t> perm) {
      const std::string projected = linear(a, D, D, n + name);
      op("Reshape", {projected, int64s({1, -1, h, dh})}, n + name + "_heads");
      op("Transpose", {n + name + "_heads"}, n + name + "_t", [&](::onnx::NodeProto& node) { ints(node, "perm", perm); });
      return n + name + "_t";
    };
    // The key's order differs: it becomes [1, heads, dh, tokens] while the query is [1, heads,
    // tokens, dh], so their product is directly the tokens × tokens scores of each head.
    const std::string q = split("_q", {0, 2, 1, 3}), k = split("_k", {0, 2, 3, 1}), v = split("_v", {0, 2, 1, 3});
    op("MatMul", {q, k}, n + "_scores");
    op("Mul", {n + "_scores", scalar(1.0f / std::sqrt(float(dh)))}, n + "_scaled");
    op("Softmax", {n + "_scaled"}, n + "_attention", [](::onnx::NodeProto& node) { int_(node, "axis", -1); });
    op("MatMul", {n + "_attention", v}, n + "_context");
    op("Transpose", {n + "_context"}, n + "_context_t", [](::onnx::NodeProto& node) { ints(node, "perm", {0, 2, 1, 3}); });
    op("Reshape", {n + "_context_t", int64s({1, -1, D})}, n + "_merged");
    const std::string attended = linear(n + "_merged", D, D, n + "_o");
    // Offset and spread of 0.5 keep the layer scale between 0 and 1.
    op("Mul", {attended, weight({D}, 0.5, 0.5)}, n + "_ls1");
    op("Add", {x, n + "_ls1"}, n + "_x1");

    const std::string u = linear(layer_norm(n + "_x1", n + "_norm2"), D, s_.hidden, n + "_fc1");
    std::string activated = n + "_gelu";
    if (s_.tanh_activation) {
      op("Tanh", {u}, activated);
    } else {
      // Writes u · (erf(u / √2) + 1) · 0.5 as separate nodes. For u = 1, erf(0.7071) is about
      // 0.6827, which gives 0.8413.
      op("Div", {u, scalar(1.4142135f)}, n + "_erf_in");
      op("Erf", {n + "_erf_in"}, n + "_erf");
      op("Add", {n + "_erf", scalar(1.0f)}, n + "_erf1");
      op("Mul", {u, n + "_erf1"}, n + "_u_erf");
      op("Mul", {n + "_u_erf", scalar(0.5f)}, activated);
    }
    const std::string y = linear(activated, s_.hidden, D, n + "_fc2");
    op("Mul", {y, weight({D}, 0.5, 0.5)}, n + "_ls2");
    op("Add", {n + "_x1", n + "_ls2"}, n + "_x2");
    return n + "_x2";
  }

  std::string layer_norm(const std::string& x, const std::string& out) {
    op("LayerNormalization", {x, weight({s_.width}, 0.1, 1.0), weight({s_.width}, 0.1)}, out,
       [](::onnx::NodeProto& n) { float_(n, "epsilon", 1e-6f); int_(n, "axis", -1); });
    return out;
  }
  std::string linear(const std::string& x, std::int64_t in, std::int64_t out, const std::string& name) {
    op("MatMul", {x, weight({in, out}, 1.0 / std::sqrt(double(in)))}, name + "_mm");
    op("Add", {weight({out}, 0.1), name + "_mm"}, name);
    return name;
  }

  void op(const std::string& type, const std::vector<std::string>& inputs, const std::string& output,
          const std::function<void(::onnx::NodeProto&)>& setup = {}) {
    // Nodes are stored in the order of the calls, and ONNX wants every input produced before it is
    // used, so the producer's op() call must come first.
    auto* n = m_.mutable_graph()->add_node();
    n->set_op_type(type);
    for (const auto& i : inputs) n->add_input(i);
    n->add_output(output);
    if (setup) setup(*n);
  }
  static void ints(::onnx::NodeProto& n, const char* name, std::vector<std::int64_t> values) {
    auto* a = n.add_attribute();
    a->set_name(name);
    // The type has to be set along with the value, because it tells a reader which field of the
    // attribute counts.
    a->set_type(::onnx::AttributeProto::INTS);
    for (auto v : values) a->add_ints(v);
  }
  static void int_(::onnx::NodeProto& n, const char* name, std::int64_t value) {
    auto* a = n.add_attribute();
    a->set_name(name);
    a->set_type(::onnx::AttributeProto::INT);
    a->set_i(value);
  }
  static void float_(::onnx::NodeProto& n, const char* name, float value) {
    auto* a = n.add_attribute();
    a->set_name(name);
    a->set_type(::onnx::AttributeProto::FLOAT);
    a->set_f(value);
  }
  static void str(::onnx::NodeProto& n, const char* name, const char* value) {
    auto* a = n.add_attribute();
    a->set_name(name);
    a->set_type(::onnx::AttributeProto::STRING);
    a->set_s(value);
  }

  // Uniform values in [offset - spread, offset + spread].
  std::string weight(std::vector<std::int64_t> dims, double spread, double offset = 0.0) {
    auto* t = m_.mutable_graph()->add_initializer();
    // One counter serves weights, scalars and integer lists, so no two initializers share a name.
    t->set_name("w" + std::to_string(next_++));
    t->set_data_type(::onnx::TensorProto::FLOAT);
    std::int64_t count = 1;
    for (auto d : dims) {
      t->add_dims(d);
      count *= d;
    }
    std::vector<float> values(static_cast<std::size_t>(count));
    for (auto& v : values) {
      // Unsigned arithmetic wraps modulo 2^32, which gives the same sequence on every platform.
      state_ = state_ * 1664525u + 1013904223u;
      // The upper 24 bits become a fraction in [0, 1) and then a value in [-1, 1): a shifted state
      // of 2^23 gives 0.5, then 0, and so exactly the offset.
      v = float(offset + spread * (double(state_ >> 8) / double(1 << 24) * 2.0 - 1.0));
    }
    // ONNX defines raw data as little-endian, so copying the floats' bytes relies on a
    // little-endian host.
    t->set_raw_data(std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4));
    return t->name();
  }
  // No dimensions are added, which makes this a true scalar and not a list of one.
  std::string scalar(float value) {
    auto* t = m_.mutable_graph()->add_initializer();
    t->set_name("c" + std::to_string(next_++));
    t->set_data_type(::onnx::TensorProto::FLOAT);
    t->add_float_data(value);
    return t->name();
  }
  std::string int64s(std::vector<std::int64_t> values) {
    auto* t = m_.mutable_graph()->add_initializer();
    t->set_name("i" + std::to_string(next_++));
    t->set_data_type(::onnx::TensorProto::INT64);
    // Even a single value gets the shape [1], as Slice and Reshape take one-dimensional lists.
    t->add_dims(std::int64_t(values.size()));
    for (auto v : values) t->add_int64_data(v);
    return t->name();
  }

  TinyVit s_;
  std::uint32_t state_;
  int next_ = 0;
  ::onnx::ModelProto m_;
};

inline std::string tiny_vit_model(const TinyVit& spec = {}) { return VitWriter(spec).model(); }

}  // namespace quorvel::testing::vit
