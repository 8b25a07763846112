// Finding the vision transformer in a constant-folded graph. The walk follows
// the token stream from the picture to output 0 and recognises each part by the
// operators and the data flow around it: the patch convolution, the class token
// and position embeddings, per block a normalisation, an attention whose Q, K
// and V are told apart by where they meet, an MLP with the exact GELU, layer
// scales and residual additions, and the final normalisation. Every node that
// output 0 depends on must have been recognised.

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "analysis/inference/onnx_graph.h"
#include "analysis/inference/vit_engine.h"

namespace quorvel::analysis {

namespace {

using Dims = std::vector<std::int64_t>;
using Node = onnx::NodeProto;

// The float values of a tensor that outlives the engine's model, read in
// place when they are stored as raw little-endian bytes at a float's alignment.
std::optional<VitValues> values_in_place(const onnx::TensorProto& tensor) {
  // The bytes are reinterpreted without conversion, so the tensor must hold 32-bit floats and the
  // machine must share the little-endian order ONNX prescribes for raw data. An empty answer is no
  // error: GraphView::values then decodes a copy.
  if (tensor.data_type() != onnx::TensorProto::FLOAT || std::endian::native != std::endian::little) return std::nullopt;
  const std::int64_t count = element_count(tensor);
  const std::string& raw = tensor.raw_data();
  // A negative count is ruled out before the cast to an unsigned size. The byte count must match
  // exactly: a [384, 384] weight needs 589,824 bytes. A tensor that keeps its numbers in another
  // field has empty raw data and fails here.
  if (count < 0 || raw.size() != std::size_t(count) * sizeof(float) ||
      reinterpret_cast<std::uintptr_t>(raw.data()) % alignof(float) != 0)
    return std::nullopt;
  // The result borrows the tensor's own buffer and owns nothing, so the tensor must stay alive and
  // unchanged for as long as the values are read.
  return VitValues(reinterpret_cast<const float*>(raw.data()), std::size_t(count));
}

// Answers the walk's questions about a graph by value name: its constant, its shape, its producer
// and its readers. It also records which nodes were recognised. It keeps references and pointers
// into the graph and into `lasting`, so both must outlive it.
class GraphView {
 public:
  GraphView(const onnx::GraphProto& graph, const WeightIndex& lasting) : graph_(graph), lasting_(lasting) {
    for (const auto& tensor : graph.initializer()) {
      // The tensor in `lasting` replaces the graph's initializer of the same name, which may carry
      // a shape without its bytes.
      auto elsewhere = lasting.find(tensor.name());
      weights_[tensor.name()] = elsewhere == lasting.end() ? &tensor : elsewhere->second;
    }
    for (const auto& node : graph.node()) {
      // ONNX assigns a value name once, so one producer per name is enough.
      for (const auto& name : node.output()) producer_[name] = &node;
      // A node that reads the same value twice is listed twice. For x · x the list has two
      // entries, and only_consumer turns it down.
      for (const auto& name : node.input()) consumers_[name].push_back(&node);
    }
    // A shape is kept only when all its dimensions are fixed numbers. One symbolic dimension
    // leaves the value without a shape, and a later comparison with the expected dimensions then
    // refuses the graph instead of guessing.
    auto note = [this](const onnx::ValueInfoProto& info) {
      if (!info.type().has_tensor_type() || !info.type().tensor_type().has_shape()) return;
      Dims dims;
      for (const auto& d : info.type().tensor_type().shape().dim()) {
        if (!d.has_dim_value()) return;
        dims.push_back(d.dim_value());
      }
      shapes_[info.name()] = std::move(dims);
    };
    for (const auto& info : graph.value_info()) note(info);
    for (const auto& info : graph.output()) note(info);
  }

  const onnx::TensorProto* weight(const std::string& name) const {
    auto found = weights_.find(name);
    return found == weights_.end() ? nullptr : found->second;
  }
  // A rank-0 constant answers an empty list, which differs from the missing answer for a value
  // that is not a constant.
  std::optional<Dims> weight_dims(const std::string& name) const {
    const auto* w = weight(name);
    if (!w) return std::nullopt;
    return Dims(w->dims().begin(), w->dims().end());
  }
  // A constant's own dimensions take precedence over the shapes noted from the graph's value
  // information.
  std::optional<Dims> dims(const std::string& name) const {
    if (auto w = weight_dims(name)) return w;
    auto found = shapes_.find(name);
    if (found == shapes_.end()) return std::nullopt;
    return found->second;
  }
  // A float weight holding one value.
  std::optional<float> scalar(const std::string& name) const {
    // Rank is ignored: shapes [], [1] and [1, 1] all count as one value.
    const auto* w = weight(name);
    if (!w || element_count(*w) != 1) return std::nullopt;
    auto values = float_values(*w);
    if (!values) return std::nullopt;
    return (*values)[0];
  }
  // The values of a float weight, read in place when it outlives the graph.
  Result<VitValues> values(const std::string& name, const char* what) const {
    const auto* w = weight(name);
    if (!w) return fail(std::string(what) + " is not a constant");
    // Only tensors from `lasting` may be read in place. The graph's own initializers may be gone
    // before the result is, so they are copied below.
    if (auto lasting = lasting_.find(name); lasting != lasting_.end() && lasting->second == w)
      if (auto in_place = values_in_place(*w)) return std::move(*in_place);
    return VitValues(QV_TRY(float_values(*w)));
  }
  // A float weight of exactly `count` values, in any rank-1-like shape.
  Result<VitValues> vector_weight(const std::string& name, std::size_t count, const char* what) const {
    auto values = QV_TRY(this->values(name, what));
    // Only the number of values is compared, so a [1, 1, 384] class token passes as a vector of
    // 384.
    if (values.size() != count) return fail(std::string(what) + " has " + std::to_string(values.size()) + " values");
    return values;
  }

  const std::vector<const Node*>& consumers(const std::string& name) const {
    // One shared empty list lets the method return a reference even for a value that nothing
    // reads.
    static const std::vector<const Node*> none;
    auto found = consumers_.find(name);
    return found == consumers_.end() ? none : found->second;
  }
  // The one node reading `name`, when it is of operator `op`.
  const Node* only_consumer(const std::string& name, const char* op) const {
    const auto& list = consumers(name);
    // The domain must be empty, which is the standard ONNX operator set: an operator of another
    // domain can bear the same name and compute something else.
    if (list.size() != 1 || list[0]->op_type() != op || !list[0]->domain().empty()) return nullptr;
    return list[0];
  }
  // Unlike only_consumer, this allows further readers. It serves where a value forks, as the token
  // stream does into a normalisation and a residual addition.
  const Node* consumer(const std::string& name, const char* op) const {
    for (const auto* node : consumers(name))
      if (node->op_type() == op && node->domain().empty()) return node;
    return nullptr;
  }

  // The marks are evaluated once, by check_all_used after the whole walk, so a recogniser must
  // mark each node whose effect it has captured.
  void use(const Node* node) { used_.insert(node); }

  // Every node that output 0 depends on must be one the walk recognised.
  Status check_all_used(const std::string& output) const {
    // Walks backwards from the output through the producers. Without this check, an operation the
    // recognisers passed over would be silently left out of the engine's result. Nodes that serve
    // other outputs alone are not reached and do not matter.
    std::vector<std::string> pending{output};
    std::set<const Node*> seen;
    while (!pending.empty()) {
      const std::string name = pending.back();
      pending.pop_back();
      auto found = producer_.find(name);
      // A name without a producer is a constant or a graph input and ends its branch. The `seen`
      // set keeps a node reached along two paths, such as a residual addition, from being expanded
      // twice.
      if (found == producer_.end() || !seen.insert(found->second).second) continue;
      if (!used_.count(found->second))
        return fail("the graph has a " + found->second->op_type() + " node that is not part of a vision transformer");
      for (const auto& input : found->second->input()) pending.push_back(input);
    }
    return {};
  }

 private:
  const onnx::GraphProto& graph_;
  const WeightIndex& lasting_;
  std::unordered_map<std::string, const onnx::TensorProto*> weights_;
  std::unordered_map<std::string, const Node*> producer_;
  std::unordered_map<std::string, std::vector<const Node*>> consumers_;
  std::unordered_map<std::string, Dims> shapes_;
  std::set<const Node*> used_;
};

const onnx::AttributeProto* attribute(const Node& node, const char* name) {
  for (const auto& a : node.attribute())
    if (a.name() == name) return &a;
  return nullptr;
}
// The fallback is what holds when the attribute is absent, so callers pass the operator's ONNX
// default or a value that their next check rejects.
std::int64_t int_attribute(const Node& node, const char* name, std::int64_t fallback) {
  const auto* a = attribute(node, name);
  return a ? a->i() : fallback;
}
std::optional<Dims> ints_attribute(const Node& node, const char* name) {
  const auto* a = attribute(node, name);
  if (!a) return std::nullopt;
  return Dims(a->ints().begin(), a->ints().end());
}

// The other input of a two-input node, given one of them.
std::optional<std::string> other_input(const Node& node, const std::string& one) {
  // Lets commutative operators match with their operands in either order. Callers that need a
  // certain order, as for Div, must check it themselves.
  if (node.input_size() != 2) return std::nullopt;
  if (node.input(0) == one) return node.input(1);
  if (node.input(1) == one) return node.input(0);
  return std::nullopt;
}

// Negative axes count from the end: for rank 3, both -1 and 2 name the last axis.
bool is_last_axis(std::int64_t axis, std::size_t rank) { return axis == -1 || axis == std::int64_t(rank) - 1; }

// Follows the token stream by value name: each recogniser takes the name of its input value, marks
// the nodes it matched and answers the name of the value that comes out. embeddings must run
// first, because it sets width_ and tokens_, against which the later steps check their shapes.
class Walk {
 public:
  // Reads output 0 without a check, so the graph must have at least one output; find_vit makes
  // sure of that.
  Walk(const onnx::GraphProto& graph, std::uint32_t width, std::uint32_t height, const WeightIndex& lasting)
      : g_(graph, lasting), output_(graph.output(0).name()), input_width_(width), input_height_(height) {}

  Result<FoundVit> run(const std::string& input) {
    FoundVit found;
    std::string x = QV_TRY(embeddings(input, found));
    const std::string& output = output_;
    // The number of blocks is not known beforehand. A normalisation is read first, and where its
    // result goes decides whether it closes the model or opens another block. After a block, x is
    // the stream behind its second residual addition.
    while (true) {
      auto [norm, normed] = QV_TRY(norm_of(x));
      if (normed == output) {
        found.weights.final_norm = std::move(norm);
        break;
      }
      VitBlock block;
      block.norm1 = std::move(norm);
      x = QV_TRY(attention(x, normed, block, found.weights));
      auto [norm2, normed2] = QV_TRY(norm_of(x));
      block.norm2 = std::move(norm2);
      x = QV_TRY(mlp(x, normed2, block));
      found.weights.blocks.push_back(std::move(block));
    }
    // A graph of embeddings and a final normalisation alone would pass the loop, so it is refused
    // here.
    if (found.weights.blocks.empty()) return fail("the graph has no transformer blocks");
    // This has to come last, once all the recognisers have marked their nodes.
    QV_CHECK(g_.check_all_used(output));
    return found;
  }

 private:
  std::size_t width() const { return width_; }

  // Patch convolution, class token, position embeddings: the token stream x0.
  Result<std::string> embeddings(const std::string& input, FoundVit& found) {
    const Node* conv = g_.only_consumer(input, "Conv");
    if (!conv || conv->input_size() < 2) return fail("the picture does not go into one patch convolution");
    // The weight is [output channels, input channels, height, width]: three picture channels and a
    // square patch. The number of output channels becomes the token width.
    const auto wdims = g_.weight_dims(conv->input(1));
    if (!wdims || wdims->size() != 4 || (*wdims)[1] != 3 || (*wdims)[2] != (*wdims)[3] || (*wdims)[2] < 1)
      return fail("the patch convolution has no [width, 3, p, p] weight");
    width_ = std::size_t((*wdims)[0]);
    const std::int64_t patch = (*wdims)[2];
    const auto strides = ints_attribute(*conv, "strides");
    const auto pads = ints_attribute(*conv, "pads");
    const auto dilations = ints_attribute(*conv, "dilations");
    // Stride equal to patch size, with no padding or dilation, means that each patch is an
    // independent block of pixels and the convolution amounts to one matrix product over flattened
    // patches. Missing pads and dilations count as 0 and 1, their ONNX defaults, but strides must
    // be given.
    const bool plain = int_attribute(*conv, "group", 1) == 1 && strides && *strides == Dims{patch, patch} &&
                       (!pads || std::all_of(pads->begin(), pads->end(), [](auto p) { return p == 0; })) &&
                       (!dilations || std::all_of(dilations->begin(), dilations->end(), [](auto d) { return d == 1; })) &&
                       (!attribute(*conv, "auto_pad") || attribute(*conv, "auto_pad")->s() == "NOTSET");
    if (!plain) return fail("the patch convolution is not one of non-overlapping patches");
    auto& w = found.weights;
    w.width = width_;
    w.patch = std::size_t(patch);
    w.patch_weight = QV_TRY(g_.values(conv->input(1), "the patch weight"));
    // A missing bias becomes zeros, so the field holds `width` values in either case.
    w.patch_bias = conv->input_size() > 2 ? QV_TRY(g_.vector_weight(conv->input(2), width_, "the patch bias"))
                                          : VitValues(std::vector<float>(width_, 0.0f));
    g_.use(conv);
    // Integer division matches an unpadded convolution, which drops pixels that do not fill a
    // patch. With a patch of 14, a side of 224 gives 16 cells, and so does 230. A 224 × 224
    // picture thus has 256 patches and 257 tokens with the class token.
    found.grid_width = input_width_ / w.patch;
    found.grid_height = input_height_ / w.patch;
    const std::size_t patches = found.grid_width * found.grid_height;
    const std::size_t tokens = patches + 1;

    // [1, D, gh, gw] → [1, D, N] → [1, N, D]
    const Node* flatten = g_.only_consumer(conv->output(0), "Reshape");
    if (!flatten) flatten = g_.only_consumer(conv->output(0), "Flatten");
    // A shape that was not noted compares unequal here, so an unknown shape is refused as well.
    if (!flatten || g_.dims(flatten->output(0)) != Dims{1, std::int64_t(width_), std::int64_t(patches)})
      return fail("the patch features are not flattened to [1, width, patches]");
    // The permutation puts the patches before the channels, so that each row is one token, as the
    // row-major [tokens, width] layout requires.
    const Node* turn = g_.only_consumer(flatten->output(0), "Transpose");
    if (!turn || ints_attribute(*turn, "perm") != Dims{0, 2, 1}) return fail("the patch features are not turned into tokens");
    g_.use(flatten);
    g_.use(turn);

    const Node* join = g_.only_consumer(turn->output(0), "Concat");
    // Axis 1 of the rank-3 tokens can also be written -2. The fallback 0 is rejected below, so a
    // missing axis refuses the graph. The patches must be the second input, which makes the class
    // token row 0.
    const std::int64_t join_axis = join ? int_attribute(*join, "axis", 0) : 0;
    if (!join || join->input_size() != 2 || join->input(1) != turn->output(0) || (join_axis != 1 && join_axis != -2))
      return fail("the class token is not put before the patch tokens");
    const auto cls_dims = g_.weight_dims(join->input(0));
    if (!cls_dims || cls_dims != Dims{1, 1, std::int64_t(width_)}) return fail("the class token is not a constant [1, 1, width]");
    w.class_token = QV_TRY(g_.vector_weight(join->input(0), width_, "the class token"));
    g_.use(join);

    const Node* add = g_.only_consumer(join->output(0), "Add");
    const auto positions = add ? other_input(*add, join->output(0)) : std::nullopt;
    if (!positions) return fail("no position embeddings are added to the tokens");
    // The embeddings must already be a plain constant. If folding left nodes that compute them,
    // the name has no initializer and the graph is refused.
    const auto pdims = g_.weight_dims(*positions);
    if (!pdims || pdims->size() != 3 || (*pdims)[0] != 1 || (*pdims)[2] != std::int64_t(width_))
      return fail("the position embeddings are not a constant [1, tokens, width] for this input size");
    // Catches a graph folded for another picture size, whose embeddings would not line up with
    // this grid.
    if ((*pdims)[1] != std::int64_t(tokens))
      return fail("the position embeddings have " + std::to_string((*pdims)[1]) + " tokens, not " + std::to_string(tokens));
    // The positions are copied and kept apart from the weights: they belong to one input shape,
    // while the weights can be shared between shapes.
    found.positions = QV_TRY(float_values(*g_.weight(*positions)));
    g_.use(add);
    tokens_ = tokens;
    return add->output(0);
  }

  // LayerNormalization over the last axis, as one node or written out.
  Result<std::pair<VitNorm, std::string>> norm_of(const std::string& x) {
    VitNorm norm;
    // The stream may have a second reader, the block's residual addition, so consumer is used
    // instead of only_consumer. The test on input 0 makes sure that x is what is normalised, not
    // the scale or shift.
    if (const Node* ln = g_.consumer(x, "LayerNormalization"); ln && ln->input(0) == x) {
      if (!is_last_axis(int_attribute(*ln, "axis", -1), 3) || ln->input_size() < 2)
        return fail("a normalisation is not over the last axis");
      const auto* eps = attribute(*ln, "epsilon");
      // 1e-5 is the default that ONNX gives this attribute.
      norm.epsilon = eps ? eps->f() : 1e-5f;
      norm.gamma = QV_TRY(g_.vector_weight(ln->input(1), width(), "a normalisation scale"));
      norm.beta = ln->input_size() > 2 && !ln->input(2).empty()
                      ? QV_TRY(g_.vector_weight(ln->input(2), width(), "a normalisation shift"))
                      : VitValues(std::vector<float>(width(), 0.0f));
      g_.use(ln);
      return std::pair{std::move(norm), ln->output(0)};
    }
    // The written-out form is a chain: mean, x − mean, square, mean again, + epsilon, square root,
    // division, · gamma, + beta. Each lookup below starts from the one before and yields null once
    // a link is missing, so a single test can judge the whole chain.
    const Node* mean = g_.consumer(x, "ReduceMean");
    if (!mean || mean->input(0) != x || !reduces_last_axis(*mean))
      return fail("the token stream does not go into a normalisation");
    // The order of the subtraction matters: mean − x would give the same variance but flip the
    // sign of the result.
    const Node* sub = nullptr;
    for (const auto* node : g_.consumers(x))
      if (node->op_type() == "Sub" && node->input_size() == 2 && node->input(0) == x && node->input(1) == mean->output(0))
        sub = node;
    // The centred value is read by both the Pow and the Div, so this lookup must allow a second
    // reader.
    const Node* pow = sub ? g_.consumer(sub->output(0), "Pow") : nullptr;
    const Node* var = pow ? g_.only_consumer(pow->output(0), "ReduceMean") : nullptr;
    const Node* add_eps = var ? g_.only_consumer(var->output(0), "Add") : nullptr;
    const auto eps_name = add_eps ? other_input(*add_eps, var->output(0)) : std::nullopt;
    const Node* root = add_eps ? g_.only_consumer(add_eps->output(0), "Sqrt") : nullptr;
    const Node* div = root ? g_.only_consumer(root->output(0), "Div") : nullptr;
    const Node* mul = div ? g_.only_consumer(div->output(0), "Mul") : nullptr;
    const auto gamma = mul ? other_input(*mul, div->output(0)) : std::nullopt;
    const Node* shift = mul ? g_.only_consumer(mul->output(0), "Add") : nullptr;
    const auto beta = shift ? other_input(*shift, mul->output(0)) : std::nullopt;
    const bool chain = sub && pow && var && add_eps && eps_name && root && div && mul && gamma && shift && beta;
    // Evaluated only when the chain is complete, since it dereferences its nodes. The exponent
    // must be a constant 2, the centred value must be the numerator, and it may have no readers
    // beyond the square and the division.
    const bool shaped = chain && pow->input(0) == sub->output(0) && g_.scalar(pow->input(1)) == 2.0f &&
                        reduces_last_axis(*var) && g_.scalar(*eps_name) && div->input(0) == sub->output(0) &&
                        div->input(1) == root->output(0) && g_.consumers(sub->output(0)).size() == 2;
    if (!shaped) return fail("a normalisation is not a layer normalisation over the last axis");
    norm.epsilon = *g_.scalar(*eps_name);
    norm.gamma = QV_TRY(g_.vector_weight(*gamma, width(), "a normalisation scale"));
    norm.beta = QV_TRY(g_.vector_weight(*beta, width(), "a normalisation shift"));
    for (const Node* n : {mean, sub, pow, var, add_eps, root, div, mul, shift}) g_.use(n);
    return std::pair{std::move(norm), shift->output(0)};
  }

  // Accepts the axes as an attribute only; a node that takes them as a second input is refused.
  // The reduced axis must be kept, so that a [1, tokens, 1] mean broadcasts against [1, tokens,
  // width].
  bool reduces_last_axis(const Node& node) const {
    const auto axes = ints_attribute(node, "axes");
    return node.input_size() == 1 && axes && axes->size() == 1 && is_last_axis((*axes)[0], 3) &&
           int_attribute(node, "keepdims", 1) == 1;
  }

  // MatMul by a constant [in, out] weight, with a constant bias added when there is one.
  Result<std::pair<VitLinear, std::string>> linear(const Node* matmul, const char* what) {
    // The node may be null, because callers pass a lookup's answer straight in; that is refused
    // like any other mismatch. The constant must be the second operand, so that tokens in rows
    // multiply an [in, out] matrix.
    const auto wdims = matmul && matmul->input_size() == 2 ? g_.weight_dims(matmul->input(1)) : std::nullopt;
    if (!wdims || wdims->size() != 2) return fail(std::string(what) + " is not a product with a constant matrix");
    VitLinear l;
    l.in = std::size_t((*wdims)[0]);
    l.out = std::size_t((*wdims)[1]);
    l.weight = QV_TRY(g_.values(matmul->input(1), what));
    g_.use(matmul);
    std::string out = matmul->output(0);
    // The Add counts as a bias only when its other operand is a constant of shape [out]. Otherwise
    // it is left unmarked for the next recogniser: after a projection without bias, it may be the
    // residual addition.
    if (const Node* add = g_.only_consumer(out, "Add")) {
      const auto bias = other_input(*add, out);
      if (bias && g_.weight_dims(*bias) == Dims{std::int64_t(l.out)}) {
        l.bias = QV_TRY(g_.vector_weight(*bias, l.out, what));
        g_.use(add);
        out = add->output(0);
      }
    }
    // Zeros stand for a missing bias, so the weight record has `out` bias values in both cases.
    if (l.bias.empty()) l.bias = VitValues(std::vector<float>(l.out, 0.0f));
    return std::pair{std::move(l), out};
  }

  // x + [layer scale ⊙] branch: the stream after the residual addition.
  Result<std::string> residual(const std::string& x, const std::string& branch, VitValues& layer_scale) {
    // Without a constant [width] factor, layer_scale stays empty, which means none. A Mul by
    // anything else is not stepped over, so the search for the Add fails and the graph is refused.
    std::string value = branch;
    if (const Node* mul = g_.only_consumer(value, "Mul")) {
      const auto scale = other_input(*mul, value);
      if (scale && g_.weight_dims(*scale) == Dims{std::int64_t(width())}) {
        layer_scale = QV_TRY(g_.vector_weight(*scale, width(), "a layer scale"));
        g_.use(mul);
        value = mul->output(0);
      }
    }
    const Node* add = g_.only_consumer(value, "Add");
    // The other operand must be the very stream that entered the normalisation. An addition to any
    // other value is no residual connection of this block.
    if (!add || other_input(*add, value) != x) return fail("a block's branch is not added back to the token stream");
    g_.use(add);
    return add->output(0);
  }

  // A head-split projection followed to the product it feeds: the layout of
  // the value there, relative to [batch, token, head, channel], and the scalar
  // factors applied on the way.
  struct HeadPath {
    // The MatMul where the path ends. Two projections that share it are Q and K.
    const Node* product = nullptr;
    // 0 when the projection is the left operand of the product, 1 when it is the right.
    int operand = -1;
    // Entry i names the original axis that now stands at position i: {0, 2, 1, 3} means [batch,
    // head, token, channel].
    Dims layout;
    float scale = 1;
    std::size_t heads = 0;
  };
  // A second reader would need an intermediate value that the weight records do not describe, so
  // exactly one is demanded.
  Result<const Node*> sole_reader(const std::string& value, const char* what) const {
    const auto& readers = g_.consumers(value);
    if (readers.size() != 1) return fail(std::string(what) + " is read more than once");
    return readers[0];
  }

  // The layout after a Transpose over [batch, token, head, channel].
  static Status turn(const Node& transpose, Dims& layout) {
    // The permutation test also bounds the indices used below: an entry outside 0 to 3 would read
    // past the layout.
    const auto perm = ints_attribute(transpose, "perm");
    if (!perm || perm->size() != 4 || !std::is_permutation(perm->begin(), perm->end(), Dims{0, 1, 2, 3}.begin()))
      return fail("an attention transpose is not over four axes");
    Dims turned(4);
    // Composes the permutations, so several transposes in a row give one layout. From {0, 2, 1,
    // 3}, a perm of {0, 1, 3, 2} yields {0, 2, 3, 1}, the transposed form that K needs.
    for (std::size_t i = 0; i < 4; ++i) turned[i] = layout[std::size_t((*perm)[i])];
    layout = turned;
    return {};
  }

  Result<HeadPath> follow_heads(const std::string& projected) {
    const Node* split = g_.only_consumer(projected, "Reshape");
    const auto dims = split ? g_.dims(split->output(0)) : std::nullopt;
    // Heads times channels must give back the width, for example 6 · 64 = 384, and the tokens must
    // stay on their own axis. This fixes the meaning of the four axes that the layout tracks from
    // here on.
    if (!dims || dims->size() != 4 || (*dims)[0] != 1 || (*dims)[1] != std::int64_t(tokens_) || (*dims)[2] < 1 ||
        (*dims)[2] * (*dims)[3] != std::int64_t(width()))
      return fail("an attention projection is not split into heads");
    g_.use(split);
    HeadPath path;
    path.heads = std::size_t((*dims)[2]);
    path.layout = {0, 1, 2, 3};
    std::string value = split->output(0);
    while (true) {
      const Node* node = QV_TRY(sole_reader(value, "an attention projection"));
      if (node->op_type() == "Transpose") {
        QV_CHECK(turn(*node, path.layout));
      } else if (node->op_type() == "Mul" || node->op_type() == "Div") {
        const auto other = other_input(*node, value);
        const auto factor = other ? g_.scalar(*other) : std::nullopt;
        // The projection must be the numerator of a Div: a constant divided by it is no scaling.
        if (!factor || (node->op_type() == "Div" && node->input(0) != value))
          return fail("an attention projection is scaled by something other than a constant");
        // Division becomes multiplication by the reciprocal, so dividing by 8 contributes 0.125.
        path.scale *= node->op_type() == "Mul" ? *factor : 1.0f / *factor;
      } else if (node->op_type() == "MatMul") {
        // Returns before the product is marked: its role is still unknown, and attention marks it
        // once the three paths have been compared.
        path.product = node;
        path.operand = node->input(0) == value ? 0 : 1;
        return path;
      } else {
        return fail("an attention projection goes into a " + node->op_type() + " node");
      }
      g_.use(node);
      value = node->output(0);
    }
  }

  Result<std::string> attention(const std::string& x, const std::string& normed, VitBlock& block, VitWeights& w) {
    std::vector<const Node*> products;
    for (const auto* node : g_.consumers(normed)) products.push_back(node);
    // A block's normalised tokens must have three readers, the Q, K and V projections in some
    // order. The loop in run has already dealt with a normalisation that is output 0, so anything
    // else ends here.
    if (products.size() != 3 || std::any_of(products.begin(), products.end(), [](auto* n) { return n->op_type() != "MatMul"; }))
      return fail("the normalised tokens go neither to output 0 nor into an attention");
    std::vector<std::pair<VitLinear, HeadPath>> paths;
    for (const auto* p : products) {
      if (p->op_type() != "MatMul" || p->input(0) != normed) return fail("an attention projection is not a product");
      auto [l, out] = QV_TRY(linear(p, "an attention projection"));
      if (l.in != width() || l.out != width()) return fail("an attention projection is not [width, width]");
      auto path = QV_TRY(follow_heads(out));
      paths.emplace_back(std::move(l), path);
    }
    // Q and K meet in the score product (Q first, K transposed); V is the
    // second operand of the product with the attention weights.
    int q = -1, k = -1, v = -1;
    // The consumers come in no meaningful order, so all ordered pairs are tried. The two paths
    // ending in the same product are Q and K, and the left operand is Q.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (i != j && paths[i].second.product == paths[j].second.product && paths[i].second.operand == 0) q = i, k = j;
    if (q < 0) return fail("no attention score product of two projections");
    // The indices 0, 1 and 2 add up to 3, so the remaining one follows: q = 0 and k = 2 leave v =
    // 1.
    v = 3 - q - k;
    const HeadPath &qp = paths[q].second, &kp = paths[k].second, &vp = paths[v].second;
    // Per head, Q as [token, channel] times K as [channel, token] gives a [token, token] score
    // matrix. V must carry no factor, because score_scale applies to the scores and VitBlock has
    // no field for a scale on V.
    if (qp.layout != Dims{0, 2, 1, 3} || kp.layout != Dims{0, 2, 3, 1} || vp.operand != 1 ||
        vp.layout != Dims{0, 2, 1, 3} || vp.scale != 1.0f || qp.heads != kp.heads || qp.heads != vp.heads)
      return fail("the attention's Q, K and V are not laid out per head");
    // Zero means that no block has been read yet; the first one sets the count for the whole
    // model.
    if (w.heads && w.heads != qp.heads) return fail("the blocks differ in their head count");
    w.heads = qp.heads;
    g_.use(qp.product);

    // scores [· scalar] → softmax over keys → · V
    float scale = qp.scale * kp.scale;
    std::string value = qp.product->output(0);
    const Node* softmax = nullptr;
    while (!softmax) {
      const Node* node = QV_TRY(sole_reader(value, "the attention scores"));
      if (node->op_type() == "Softmax") {
        if (!is_last_axis(int_attribute(*node, "axis", -1), 4)) return fail("the attention softmax is not over the keys");
        softmax = node;
      } else if ((node->op_type() == "Mul" || node->op_type() == "Div") && node->input(0) == value &&
                 g_.scalar(node->input(1))) {
        // Only a constant second operand reaches this point. Any other step before the softmax,
        // such as the addition of a mask, is refused below.
        const float factor = *g_.scalar(node->input(1));
        scale *= node->op_type() == "Mul" ? factor : 1.0f / factor;
        value = node->output(0);
      } else {
        return fail("the attention scores go into a " + node->op_type() + " node");
      }
      g_.use(node);
    }
    const Node* context = g_.only_consumer(softmax->output(0), "MatMul");
    // The softmax result must be the left operand of the same product at which V's path ended.
    // This ties the two separately followed paths together.
    if (!context || context != vp.product || context->input(0) != softmax->output(0))
      return fail("the attention weights are not applied to V");
    g_.use(context);

    // [b, h, t, c] back to [1, tokens, width], then the output projection.
    Dims layout{0, 2, 1, 3};
    value = context->output(0);
    const Node* merge = nullptr;
    // Transposes are folded into the layout until the Reshape that joins the heads; `value` then
    // names the merged tokens.
    while (!merge) {
      const Node* node = QV_TRY(sole_reader(value, "the attention output"));
      if (node->op_type() == "Transpose") {
        QV_CHECK(turn(*node, layout));
      } else if (node->op_type() == "Reshape") {
        merge = node;
      } else {
        return fail("the attention output goes into a " + node->op_type() + " node");
      }
      g_.use(node);
      value = node->output(0);
    }
    // A Reshape keeps the element order and joins neighbouring axes, so the layout must be [batch,
    // token, head, channel] before it. Checking the final shape alone would not do: a wrong order
    // can have the same shape with the values of tokens and heads mixed.
    if (layout != Dims{0, 1, 2, 3} || g_.dims(value) != Dims{1, std::int64_t(tokens_), std::int64_t(width())})
      return fail("the heads are not merged back in order");
    auto [out_proj, projected] = QV_TRY(linear(g_.only_consumer(value, "MatMul"), "the attention output projection"));
    if (out_proj.in != width() || out_proj.out != width()) return fail("the attention output projection is not [width, width]");

    block.query = std::move(paths[q].first);
    block.key = std::move(paths[k].first);
    block.value = std::move(paths[v].first);
    block.output = std::move(out_proj);
    block.score_scale = scale;
    // The branch is added to x, the stream before the normalisation, not to the normalised tokens.
    return residual(x, projected, block.layer_scale1);
  }

  Result<std::string> mlp(const std::string& x, const std::string& normed, VitBlock& block) {
    auto [fc1, hidden] = QV_TRY(linear(g_.only_consumer(normed, "MatMul"), "the first MLP layer"));
    if (fc1.in != width()) return fail("the first MLP layer does not take the width");
    const std::string activated = QV_TRY(gelu(hidden, block.gelu));
    auto [fc2, out] = QV_TRY(linear(g_.only_consumer(activated, "MatMul"), "the second MLP layer"));
    // The hidden size is free as long as both layers agree on it, for example 384 → 1536 → 384.
    if (fc2.in != fc1.out || fc2.out != width()) return fail("the MLP layers do not fit together");
    block.fc1 = std::move(fc1);
    block.fc2 = std::move(fc2);
    return residual(x, out, block.layer_scale2);
  }

  // u · (erf(u / c) + 1) · 0.5, with the graph's own constants.
  Result<std::string> gelu(const std::string& u, VitGelu& gelu) {
    // The value u forks: one reader scales it for the erf, the other multiplies the result by u.
    // The node wanted here is the one whose output goes into an Erf, which tells it from the
    // product.
    const Node* arg = nullptr;
    for (const auto* node : g_.consumers(u))
      if ((node->op_type() == "Div" || node->op_type() == "Mul") && node->input_size() == 2 && g_.only_consumer(node->output(0), "Erf"))
        arg = node;
    const auto factor = arg ? other_input(*arg, u) : std::nullopt;
    const auto c = factor ? g_.scalar(*factor) : std::nullopt;
    // A Div must have u as its numerator, and u may have no reader beyond the two of the formula.
    if (!c || (arg->op_type() == "Div" && arg->input(0) != u) || g_.consumers(u).size() != 2)
      return fail("the MLP activation is not the exact GELU");
    const Node* erf = g_.only_consumer(arg->output(0), "Erf");
    const Node* plus = g_.only_consumer(erf->output(0), "Add");
    const auto offset_name = plus ? other_input(*plus, erf->output(0)) : std::nullopt;
    // The products are expected in this order: the shifted erf times u, then times the constant. A
    // graph that scales u by the constant first does not match and is refused.
    const Node* times_u = plus ? g_.only_consumer(plus->output(0), "Mul") : nullptr;
    const Node* half = times_u ? g_.only_consumer(times_u->output(0), "Mul") : nullptr;
    const auto half_name = half ? other_input(*half, times_u->output(0)) : std::nullopt;
    if (!offset_name || !g_.scalar(*offset_name) || !half_name || other_input(*times_u, plus->output(0)) != u ||
        !g_.scalar(*half_name))
      return fail("the MLP activation is not the exact GELU");
    // Stored as a factor, so that one multiplication covers both spellings: a divisor of √2
    // becomes about 0.7071. With offset 1 and outer 0.5, u = 1 gives (erf(0.7071) + 1) · 0.5 ≈
    // 0.841.
    gelu.inner = arg->op_type() == "Div" ? 1.0f / *c : *c;
    gelu.offset = *g_.scalar(*offset_name);
    gelu.outer = *g_.scalar(*half_name);
    for (const Node* n : {arg, erf, plus, times_u, half}) g_.use(n);
    return half->output(0);
  }

  GraphView g_;
  // Compared with each normalisation's result in run to recognise the final one.
  std::string output_;
  std::uint32_t input_width_, input_height_;
  // Both are zero until embeddings has read them from the graph.
  std::size_t width_ = 0, tokens_ = 0;
};

}  // namespace

// The result keeps no pointer into `folded`: values are copied unless they come from `lasting`.
// The walk does not set VitWeights::file, so keeping the tensors of `lasting` alive is up to the
// caller.
Result<FoundVit> find_vit(const onnx::GraphProto& folded, const std::string& input_name, std::uint32_t width,
                          std::uint32_t height, const WeightIndex& lasting) {
  // Has to precede the construction of the Walk, which reads output 0 at once.
  if (folded.output_size() == 0) return fail("the graph has no output");
  return Walk(folded, width, height, lasting).run(input_name);
}

}  // namespace quorvel::analysis
