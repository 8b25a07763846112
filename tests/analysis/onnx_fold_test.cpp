// The constant evaluator behind folding: the operators whose edge cases decide
// whether the position embeddings and shapes come out as the graph says.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "analysis/inference/onnx_eval.h"

namespace quorvel::analysis {
namespace {

using T = onnx::TensorProto;

// Leaves the type at the default of ConstTensor. The values stay doubles, so a caller that means a
// 32-bit number must round it first, as 1.61f below.
ConstTensor reals(std::vector<std::int64_t> dims, std::vector<double> values) {
  ConstTensor t;
  t.dims = std::move(dims);
  t.reals = std::move(values);
  return t;
}
// The type can be changed because BOOL tensors keep their values in ints too, as the Where
// condition does.
ConstTensor ints(std::vector<std::int64_t> dims, std::vector<std::int64_t> values, std::int32_t type = T::INT64) {
  ConstTensor t;
  t.type = type;
  t.dims = std::move(dims);
  t.ints = std::move(values);
  return t;
}

onnx::NodeProto node(const std::string& op) {
  onnx::NodeProto n;
  n.set_op_type(op);
  return n;
}
// The type is set along with the value, since it tells a reader which field holds the value. A
// string literal picks this overload, a number the one below.
void set(onnx::NodeProto& n, const std::string& name, const std::string& text) {
  auto* a = n.add_attribute();
  a->set_name(name);
  a->set_type(onnx::AttributeProto::STRING);
  a->set_s(text);
}
void set(onnx::NodeProto& n, const std::string& name, float value) {
  auto* a = n.add_attribute();
  a->set_name(name);
  a->set_type(onnx::AttributeProto::FLOAT);
  a->set_f(value);
}

// For nodes that must fold: a refusal fails the test but does not stop it, and an empty tensor
// comes back. Refusals that are expected call evaluate_node directly. A null input stands for an
// optional one left out.
ConstTensor one(const onnx::NodeProto& n, const std::vector<const ConstTensor*>& inputs, int opset = 17) {
  auto out = evaluate_node(n, inputs, opset);
  EXPECT_TRUE(out.has_value()) << n.op_type();
  return out ? (*out)[0] : ConstTensor{};
}

TEST(ConstantFolding, CubicResizeMatchesPyTorchsBicubic) {
  // References: torch.nn.functional.interpolate(mode="bicubic", align_corners=False)
  // of [0, 1, 4, 9], by scale (as the graph-computed scale form does) and by size.
  struct Case {
    const char* label;
    // A case fills either scales or sizes; the empty one is passed as a null input.
    std::vector<double> scales;
    std::vector<std::int64_t> sizes;
    std::vector<double> expected;
  };
  const ConstTensor x = reals({1, 1, 1, 4}, {0, 1, 4, 9});
  for (const auto& c : std::vector<Case>{
           {"scale 2", {1, 1, 1, 2}, {}, {-0.10546875, 0.12109375, 0.45703125, 1.609375, 2.828125, 5.44921875, 7.97265625, 9.52734375}},
           {"scale 1.61", {1, 1, 1, 1.61f}, {}, {-0.093348026, 0.18501139, 1.1504653, 2.5774517, 5.6984854, 8.6751614}},
           {"size 3", {}, {1, 1, 1, 3}, {0.091435015, 2.1250005, 8.3344917}},
       }) {
    SCOPED_TRACE(c.label);
    auto n = node("Resize");
    set(n, "mode", "cubic");
    set(n, "coordinate_transformation_mode", "half_pixel");
    set(n, "cubic_coeff_a", -0.75f);
    const ConstTensor scales = reals({std::int64_t(c.scales.size())}, c.scales);
    const ConstTensor sizes = ints({std::int64_t(c.sizes.size())}, c.sizes);
    // Resize takes its inputs by position: the data, the region of interest (unused here), the
    // scales and the sizes.
    const auto out = one(n, {&x, nullptr, c.scales.empty() ? nullptr : &scales, c.sizes.empty() ? nullptr : &sizes});
    // The length is the input's times the scale, rounded down: 4 × 1.61 = 6.44 gives six values. A
    // wrong length has to stop the test here, because the loop below indexes out.reals by the
    // expected count.
    ASSERT_EQ(out.dims, (std::vector<std::int64_t>{1, 1, 1, std::int64_t(c.expected.size())}));
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_NEAR(out.reals[i], c.expected[i], 2e-6) << i;
  }
  // Modes the folder does not compute stay in the graph.
  auto linear = node("Resize");
  set(linear, "mode", "linear");
  // The same doubling as in the first case, so that the refusal comes from the mode and not from
  // the scales.
  const ConstTensor scales = reals({4}, {1, 1, 1, 2});
  EXPECT_FALSE(evaluate_node(linear, {&x, nullptr, &scales}, 17).has_value());
}

TEST(ConstantFolding, SliceEndsAtTheLimitsAndIntegerArithmetic) {
  // Each value is its index plus 10, so a result shows which positions were taken.
  const ConstTensor data = ints({5}, {10, 11, 12, 13, 14});
  const auto max = std::numeric_limits<std::int64_t>::max(), min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t start, end, step;
    std::vector<std::int64_t> expected;
  };
  // Negative positions count from the end, so -2 starts at index 3. Going backwards, max is
  // clamped to index 4 and min to just before index 0, which keeps the 10 in the result. From -1
  // to -4 by -2 means from 4 down to 1 exclusive, hence indices 4 and 2. A start past the end with
  // a positive step gives an empty result, not a refusal.
  for (const auto& c : std::vector<Case>{{1, max, 1, {11, 12, 13, 14}},
                                         {-2, max, 1, {13, 14}},
                                         {max, min, -1, {14, 13, 12, 11, 10}},
                                         {-1, -4, -2, {14, 12}},
                                         {3, 1, 1, {}}}) {
    SCOPED_TRACE(std::to_string(c.start) + ":" + std::to_string(c.end) + ":" + std::to_string(c.step));
    const ConstTensor starts = ints({1}, {c.start}), ends = ints({1}, {c.end}), axes = ints({1}, {0}),
                      steps = ints({1}, {c.step});
    EXPECT_EQ(one(node("Slice"), {&data, &starts, &ends, &axes, &steps}).ints, c.expected);
  }

  // Integer division truncates; float results are rounded to 32 bits.
  const ConstTensor a = ints({2}, {-7, 7}), two = ints({1}, {2});
  // -7 / 2 is -3.5: truncation gives -3 where rounding down would give -4. The single 2 is
  // broadcast over both elements.
  EXPECT_EQ(one(node("Div"), {&a, &two}).ints, (std::vector<std::int64_t>{-3, 3}));
  const ConstTensor tenth = reals({1}, {1}), ten = reals({1}, {10});
  // The comparison is exact on purpose: 0.1 as a double and 0.1f differ by about 1.5e-9, so a
  // quotient left in double precision fails.
  EXPECT_EQ(one(node("Div"), {&tenth, &ten}).reals[0], double(0.1f));
  const ConstTensor zero = ints({1}, {0});
  // Integer division by zero is undefined in C++, so the evaluator has to decline the node before
  // dividing.
  EXPECT_FALSE(evaluate_node(node("Div"), {&a, &zero}, 17).has_value());
}

TEST(ConstantFolding, WhereAndExpandBroadcastEveryOperand) {
  const ConstTensor cond = ints({2, 1}, {1, 0}, T::BOOL);
  const ConstTensor x = ints({1, 3}, {1, 2, 3}), y = ints({1}, {9});
  const auto picked = one(node("Where"), {&cond, &x, &y});
  EXPECT_EQ(picked.dims, (std::vector<std::int64_t>{2, 3}));
  // The condition [2,1], x [1,3] and y [1] meet in [2,3]: the true row takes x, the false row
  // repeats the 9.
  EXPECT_EQ(picked.ints, (std::vector<std::int64_t>{1, 2, 3, 9, 9, 9}));

  // The class token's Expand to [batch, -1, -1] after the Where of the exporter.
  const ConstTensor token = reals({1, 1, 2}, {0.5, -0.5}), shape = ints({3}, {1, 1, 1});
  // Expand broadcasts both ways, so a 1 in the shape keeps the tensor's own 2 instead of shrinking
  // it.
  EXPECT_EQ(one(node("Expand"), {&token, &shape}).dims, (std::vector<std::int64_t>{1, 1, 2}));
  const ConstTensor wide = ints({2}, {3, 1});
  const ConstTensor column = reals({1}, {4});
  // Here the tensor has the lower rank: [1] against [3,1] becomes [3,1], three copies of the 4.
  EXPECT_EQ(one(node("Expand"), {&column, &wide}).reals, (std::vector<double>{4, 4, 4}));
}

}  // namespace
}  // namespace quorvel::analysis
