/*
 * Evaluates single ONNX nodes on constant inputs, so that values known before inference can be
 * computed once. evaluate_node picks the operator and passes the inputs to a helper, which checks
 * types and shapes, builds a new tensor and leaves its inputs untouched. Values are held as
 * doubles in `reals` or 64-bit integers in `ints`, whatever the declared type, and float results
 * are rounded back to float precision. An empty optional means that the node cannot be evaluated
 * here, be it for an unsupported operator, a shape mismatch or an unusable input. const_tensor_of
 * and tensor_proto_of convert between this form and the protobuf one.
 */
#include "analysis/inference/onnx_eval.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>

namespace quorvel::analysis {

namespace {

using Dims = std::vector<std::int64_t>;
using Outputs = std::optional<std::vector<ConstTensor>>;
using T = onnx::TensorProto;

// Nothing larger is folded: the constants of an embedding model are at most a
// few million values.
constexpr std::int64_t kMaxElements = 1 << 24;

// Gives the number of elements, or none for a negative dimension or a product above kMaxElements.
// An empty list is a scalar and counts as 1.
std::optional<std::size_t> count_of(const Dims& dims) {
  std::int64_t n = 1;
  for (auto d : dims) {
    // Dividing the limit instead of multiplying first keeps the product from overflowing. With
    // {4096, 4097}, n is 4096 and 16777216 / 4097 is 4095, so the shape is refused, while {4096,
    // 4096} just fits. The test d > 0 avoids a division by zero; a zero dimension is legal and
    // makes the count 0.
    if (d < 0 || (d > 0 && n > kMaxElements / d)) return std::nullopt;
    n *= d;
  }
  return std::size_t(n);
}

// Row-major strides, counted in elements and built from the last axis backwards: {2, 3, 4} gives
// {12, 4, 1}.
Dims strides_of(const Dims& dims) {
  Dims strides(dims.size(), 1);
  for (std::size_t i = dims.size(); i-- > 1;) strides[i - 1] = strides[i] * dims[i];
  return strides;
}

// These types share the two storage vectors: FLOAT and DOUBLE use `reals`, while INT32, INT64 and
// BOOL use `ints`.
bool is_supported_type(std::int32_t type) {
  return type == T::FLOAT || type == T::DOUBLE || type == T::INT32 || type == T::INT64 || type == T::BOOL;
}

// FLOAT values are stored as doubles, so a result has to pass through float to drop the digits
// that a 32-bit value could not hold. Other types pass unchanged.
double rounded(std::int32_t type, double v) { return type == T::FLOAT ? double(float(v)) : v; }

// Makes a zero-filled tensor with only the vector of its type family sized. The dims must be
// acceptable to count_of, because its result is dereferenced without a test.
ConstTensor empty_like(std::int32_t type, Dims dims) {
  ConstTensor t;
  t.type = type;
  t.dims = std::move(dims);
  const std::size_t n = *count_of(t.dims);
  if (t.is_real())
    t.reals.assign(n, 0.0);
  else
    t.ints.assign(n, 0);
  return t;
}

// Copies element i of `from` into element j of `to` (same type family).
void copy_element(const ConstTensor& from, std::size_t i, ConstTensor& to, std::size_t j) {
  if (to.is_real())
    to.reals[j] = from.reals[i];
  else
    to.ints[j] = from.ints[i];
}

// --- attributes

const onnx::AttributeProto* attribute(const onnx::NodeProto& node, const char* name) {
  // The first attribute of that name wins. The pointer refers into the node and is valid only as
  // long as the node is alive and unmodified.
  for (const auto& a : node.attribute())
    if (a.name() == name) return &a;
  return nullptr;
}
std::int64_t int_attribute(const onnx::NodeProto& node, const char* name, std::int64_t fallback) {
  const auto* a = attribute(node, name);
  // An attribute of the wrong type is treated like a missing one and yields the fallback.
  return a && a->type() == onnx::AttributeProto::INT ? a->i() : fallback;
}
float float_attribute(const onnx::NodeProto& node, const char* name, float fallback) {
  const auto* a = attribute(node, name);
  return a && a->type() == onnx::AttributeProto::FLOAT ? a->f() : fallback;
}
std::string string_attribute(const onnx::NodeProto& node, const char* name, std::string fallback) {
  const auto* a = attribute(node, name);
  return a && a->type() == onnx::AttributeProto::STRING ? a->s() : fallback;
}
std::optional<Dims> ints_attribute(const onnx::NodeProto& node, const char* name) {
  const auto* a = attribute(node, name);
  // None means absent or of another type, which callers must tell apart from a list that is
  // present but empty.
  if (!a || a->type() != onnx::AttributeProto::INTS) return std::nullopt;
  return Dims(a->ints().begin(), a->ints().end());
}

std::optional<Dims> int_list(const ConstTensor* t) {
  // Accepts rank 0 as well as rank 1, so a scalar reads as a list of one value. Real tensors and
  // those known only by shape give none.
  if (!t || t->shape_only || t->is_real() || t->dims.size() > 1) return std::nullopt;
  return t->ints;
}

// Maps a negative axis to its counterpart counted from the end: with rank 4, -1 becomes 3 and -5
// is refused. Rank 0 has no valid axis, so every value is refused.
std::optional<std::int64_t> normalised_axis(std::int64_t axis, std::size_t rank) {
  const auto r = std::int64_t(rank);
  if (axis < -r || axis >= r) return std::nullopt;
  return axis < 0 ? axis + r : axis;
}

bool has_data(const std::vector<const ConstTensor*>& inputs) {
  // Null entries are omitted optional inputs and do not count as missing data; operators that need
  // them test for null themselves.
  for (const auto* t : inputs)
    if (t && t->shape_only) return false;
  return true;
}

// --- element-wise with multidirectional broadcasting

std::optional<Dims> broadcast_dims(const std::vector<const Dims*>& shapes) {
  // Shapes are aligned at their last axes and missing leading axes count as 1, so {3, 1} with {4}
  // gives {3, 4}.
  std::size_t rank = 0;
  for (const auto* s : shapes) rank = std::max(rank, s->size());
  Dims out(rank, 1);
  for (const auto* s : shapes)
    for (std::size_t i = 0; i < s->size(); ++i) {
      auto& o = out[rank - s->size() + i];
      const auto d = (*s)[i];
      // Only 1 stretches. A zero dimension replaces a 1 but conflicts with any other size, so 0
      // against 3 fails.
      if (d == o || d == 1) continue;
      if (o != 1) return std::nullopt;
      o = d;
    }
  return out;
}

// For every element of the broadcast result, the element of `t` it reads.
std::vector<std::size_t> broadcast_index(const ConstTensor& t, const Dims& out) {
  // `out` must come from broadcast_dims over a list that includes t.dims, and must have passed
  // count_of. Otherwise the offset or the count below would be invalid.
  const std::size_t n = *count_of(out);
  const std::size_t offset = out.size() - t.dims.size();
  const Dims in_strides = strides_of(t.dims);
  Dims strides(out.size(), 0);
  // Stride 0 makes a stretched axis read the same element again. For {3, 1} broadcast to {3, 4}
  // the strides are {1, 0} and the index runs 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2.
  for (std::size_t i = 0; i < t.dims.size(); ++i) strides[offset + i] = t.dims[i] == 1 ? 0 : in_strides[i];
  std::vector<std::size_t> index(n);
  Dims counter(out.size(), 0);
  std::size_t at = 0;
  for (std::size_t k = 0; k < n; ++k) {
    index[k] = at;
    // The counter works like an odometer with the last axis fastest. Keeping `at` up to date by
    // strides avoids recomputing the full offset for each element.
    for (std::size_t d = out.size(); d-- > 0;) {
      if (++counter[d] < out[d]) {
        at += std::size_t(strides[d]);
        break;
      }
      // A full axis is rewound to its first element, and the loop then carries into the axis
      // before it.
      at -= std::size_t(strides[d] * (out[d] - 1));
      counter[d] = 0;
    }
  }
  return index;
}

// The order matters: binary() treats everything from `equal` on as giving BOOL, and everything
// from `land` on as needing BOOL inputs. A new operator has to go into the right range.
enum class Binary { add, sub, mul, div, pow, equal, less, greater, less_equal, greater_equal, land, lor, lxor };

// Both operands are broadcast to a common shape and combined through their index tables.
// Comparisons give BOOL, other operators the type of `a`.
Outputs binary(Binary op, const ConstTensor& a, const ConstTensor& b) {
  const auto out = broadcast_dims({&a.dims, &b.dims});
  if (!out || !count_of(*out)) return std::nullopt;
  const bool comparison = op >= Binary::equal;
  const bool logical = op >= Binary::land;
  if (logical && (a.type != T::BOOL || b.type != T::BOOL)) return std::nullopt;
  // Pow may mix types, for instance a float base with an integer exponent, and the result keeps
  // the type of the base. The other arithmetic operators need equal types.
  if (!comparison && op != Binary::pow && a.type != b.type) return std::nullopt;
  ConstTensor r = empty_like(comparison ? std::int32_t(T::BOOL) : a.type, *out);
  const auto ia = broadcast_index(a, *out), ib = broadcast_index(b, *out);
  // One real operand is enough to compare as doubles. Two integer operands are compared as
  // integers below, since a double cannot hold every 64-bit value exactly.
  const bool real = a.is_real() || b.is_real();
  for (std::size_t k = 0; k < ia.size(); ++k) {
    if (comparison) {
      bool v = false;
      if (real) {
        const double x = a.real_at(ia[k]), y = b.real_at(ib[k]);
        // The last branch stands for greater_equal alone: logical operators have been limited to
        // BOOL inputs, which are not real.
        v = op == Binary::equal ? x == y : op == Binary::less ? x < y : op == Binary::greater ? x > y
            : op == Binary::less_equal ? x <= y : x >= y;
      } else {
        const std::int64_t x = a.ints[ia[k]], y = b.ints[ib[k]];
        v = op == Binary::equal ? x == y : op == Binary::less ? x < y : op == Binary::greater ? x > y
            : op == Binary::less_equal ? x <= y : op == Binary::greater_equal ? x >= y
            : op == Binary::land ? (x && y) : op == Binary::lor ? (x || y) : (bool(x) != bool(y));
      }
      r.ints[k] = v;
    } else if (r.is_real()) {
      const double x = a.real_at(ia[k]), y = b.real_at(ib[k]);
      const double v = op == Binary::add ? x + y : op == Binary::sub ? x - y : op == Binary::mul ? x * y
                       : op == Binary::div ? x / y : std::pow(x, y);
      r.reals[k] = rounded(r.type, v);
    } else {
      const std::int64_t x = a.ints[ia[k]];
      if (op == Binary::pow) {
        // The exponent may be real even though the base is an integer; the result is cut back to
        // an integer towards zero.
        r.ints[k] = std::int64_t(std::pow(double(x), b.real_at(ib[k])));
        continue;
      }
      const std::int64_t y = b.ints[ib[k]];
      // Integer division by zero is undefined in C++, so one zero divisor gives up the whole node.
      // Real division above needs no such test, as it yields infinity or NaN.
      if (op == Binary::div && y == 0) return std::nullopt;
      r.ints[k] = op == Binary::add ? x + y : op == Binary::sub ? x - y : op == Binary::mul ? x * y : x / y;  // truncates
    }
  }
  return std::vector<ConstTensor>{std::move(r)};
}

Outputs unary(const std::string& op, const ConstTensor& a) {
  // Starting from a copy keeps the dims and type, and the values are then changed in place.
  ConstTensor r = a;
  if (op == "Not") {
    if (a.type != T::BOOL) return std::nullopt;
    for (auto& v : r.ints) v = !v;
  } else if (op == "Neg" || op == "Abs") {
    // Both loops can run without asking for the type, because only the vector of the tensor's own
    // family holds values.
    for (auto& v : r.reals) v = op == "Neg" ? -v : std::fabs(v);
    for (auto& v : r.ints) v = op == "Neg" ? -v : std::llabs(v);
  } else {
    // The remaining names are Sqrt, Reciprocal, Floor and Ceil. Ceil is the final fallback, so a
    // new name added in evaluate_node would be computed as Ceil unless it gets a branch here.
    if (!a.is_real()) return std::nullopt;
    const std::function<double(double)> f = op == "Sqrt" ? [](double v) { return std::sqrt(v); }
                                              : op == "Reciprocal" ? [](double v) { return 1.0 / v; }
                                              : op == "Floor" ? [](double v) { return std::floor(v); }
                                                              : [](double v) { return std::ceil(v); };
    for (auto& v : r.reals) v = rounded(r.type, f(v));
  }
  return std::vector<ConstTensor>{std::move(r)};
}

Outputs where(const ConstTensor& c, const ConstTensor& x, const ConstTensor& y) {
  if (c.type != T::BOOL || x.type != y.type) return std::nullopt;
  // The condition takes part in the broadcasting too, so it may enlarge the result beyond the
  // shapes of x and y.
  const auto out = broadcast_dims({&c.dims, &x.dims, &y.dims});
  if (!out || !count_of(*out)) return std::nullopt;
  ConstTensor r = empty_like(x.type, *out);
  const auto ic = broadcast_index(c, *out), ix = broadcast_index(x, *out), iy = broadcast_index(y, *out);
  for (std::size_t k = 0; k < ic.size(); ++k) {
    if (c.ints[ic[k]])
      copy_element(x, ix[k], r, k);
    else
      copy_element(y, iy[k], r, k);
  }
  return std::vector<ConstTensor>{std::move(r)};
}

// --- shapes and layout

Outputs shape_of(const onnx::NodeProto& node, const ConstTensor& a) {
  // Only the dims are read, which is why this also works for a tensor whose values are not known.
  const auto rank = std::int64_t(a.dims.size());
  // Negative positions count from the end and the rest is clamped to 0..rank. With rank 4, start
  // -1 becomes 3 and yields just the last dimension. If start is not below end, the result is an
  // empty list with dims {0}.
  auto clamp = [rank](std::int64_t v) { return std::clamp<std::int64_t>(v < 0 ? v + rank : v, 0, rank); };
  const std::int64_t start = clamp(int_attribute(node, "start", 0));
  const std::int64_t end = clamp(int_attribute(node, "end", rank));
  ConstTensor r;
  r.type = T::INT64;
  for (std::int64_t i = start; i < end; ++i) r.ints.push_back(a.dims[std::size_t(i)]);
  r.dims = {std::int64_t(r.ints.size())};
  return std::vector<ConstTensor>{std::move(r)};
}

// Changes only the dims; the values keep their row-major order. Going from {2, 3, 4} to {0, -1},
// the 0 copies the 2, `known` is 2, and the -1 becomes 24 / 2 = 12.
Outputs reshape(const ConstTensor& a, const Dims& requested, bool allow_zero) {
  Dims dims = requested;
  std::int64_t known = 1;
  int unknown = -1;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (dims[i] == 0 && !allow_zero) {
      // A 0 copies the input dimension at the same position, so it has no meaning beyond the
      // input's rank.
      if (i >= a.dims.size()) return std::nullopt;
      dims[i] = a.dims[i];
    }
    if (dims[i] == -1) {
      // Only one dimension can be inferred; a second -1 would be ambiguous.
      if (unknown >= 0) return std::nullopt;
      unknown = int(i);
    } else if (dims[i] < 0) {
      return std::nullopt;
    } else {
      known *= dims[i];
    }
  }
  const std::int64_t total = std::int64_t(a.size());
  if (unknown >= 0) {
    // With a known product of 0 the missing dimension is undetermined, and the remainder would
    // divide by zero. The test for 0 must therefore come first.
    if (known == 0 || total % known) return std::nullopt;
    dims[std::size_t(unknown)] = total / known;
  }
  // This also covers requests without a -1, whose product has not been compared with the element
  // count yet.
  if (auto n = count_of(dims); !n || std::int64_t(*n) != total) return std::nullopt;
  ConstTensor r = a;
  r.dims = std::move(dims);
  return std::vector<ConstTensor>{std::move(r)};
}

Outputs transpose(const ConstTensor& a, std::optional<Dims> perm) {
  const std::size_t rank = a.dims.size();
  // Without a permutation the axes are reversed, as ONNX defines it.
  if (!perm) {
    perm.emplace(rank);
    for (std::size_t i = 0; i < rank; ++i) (*perm)[i] = std::int64_t(rank - 1 - i);
  }
  if (perm->size() != rank) return std::nullopt;
  // A list is a permutation exactly when its sorted form is 0, 1, 2 and so on. This rules out
  // duplicates and negative or too large axes before they are used as indices.
  Dims sorted = *perm;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < rank; ++i)
    if (sorted[i] != std::int64_t(i)) return std::nullopt;
  Dims out(rank);
  for (std::size_t i = 0; i < rank; ++i) out[i] = a.dims[std::size_t((*perm)[i])];
  ConstTensor r = empty_like(a.type, out);
  const Dims in_strides = strides_of(a.dims);
  Dims strides(rank);
  // The input strides are put in output order, so walking the output jumps through the input. For
  // {2, 3} with perm {1, 0} the strides are {1, 3} and the elements are read in the order 0, 3, 1,
  // 4, 2, 5.
  for (std::size_t i = 0; i < rank; ++i) strides[i] = in_strides[std::size_t((*perm)[i])];
  Dims counter(rank, 0);
  std::size_t at = 0;
  for (std::size_t k = 0; k < r.size(); ++k) {
    copy_element(a, at, r, k);
    for (std::size_t d = rank; d-- > 0;) {
      if (++counter[d] < out[d]) {
        at += std::size_t(strides[d]);
        break;
      }
      at -= std::size_t(strides[d] * (out[d] - 1));
      counter[d] = 0;
    }
  }
  return std::vector<ConstTensor>{std::move(r)};
}

// Copies blocks along one axis: out[outer, j, inner] = in[outer, pick(j), inner].
ConstTensor take_along(const ConstTensor& a, std::size_t axis, const std::vector<std::int64_t>& picks, Dims out_dims) {
  // Shared by gather and slice. The picks must already lie in 0..extent-1, and out_dims must hold
  // outer × picks × inner elements, because neither is checked here.
  ConstTensor r = empty_like(a.type, std::move(out_dims));
  std::size_t outer = 1, inner = 1;
  for (std::size_t i = 0; i < axis; ++i) outer *= std::size_t(a.dims[i]);
  for (std::size_t i = axis + 1; i < a.dims.size(); ++i) inner *= std::size_t(a.dims[i]);
  const std::size_t extent = std::size_t(a.dims[axis]);
  std::size_t k = 0;
  for (std::size_t o = 0; o < outer; ++o)
    for (auto j : picks)
      for (std::size_t i = 0; i < inner; ++i) copy_element(a, (o * extent + std::size_t(j)) * inner + i, r, k++);
  return r;
}

Outputs gather(const onnx::NodeProto& node, const ConstTensor& a, const ConstTensor& indices) {
  const auto axis = normalised_axis(int_attribute(node, "axis", 0), a.dims.size());
  if (!axis || indices.is_real()) return std::nullopt;
  // Indices are checked against this extent before any copying, and negative ones count from the
  // end: with extent 5, -1 picks 4.
  const std::int64_t extent = a.dims[std::size_t(*axis)];
  std::vector<std::int64_t> picks;
  for (auto i : indices.ints) {
    if (i < -extent || i >= extent) return std::nullopt;
    picks.push_back(i < 0 ? i + extent : i);
  }
  // The shape of the indices replaces the chosen axis. Data {5, 8} with indices {2, 3} on axis 0
  // gives {2, 3, 8}, and a scalar index removes the axis.
  Dims out(a.dims.begin(), a.dims.begin() + *axis);
  out.insert(out.end(), indices.dims.begin(), indices.dims.end());
  out.insert(out.end(), a.dims.begin() + *axis + 1, a.dims.end());
  return std::vector<ConstTensor>{take_along(a, std::size_t(*axis), picks, out)};
}

Outputs slice(const ConstTensor& a, const Dims& starts, const Dims& ends, std::optional<Dims> axes,
              std::optional<Dims> steps) {
  if (ends.size() != starts.size()) return std::nullopt;
  if (!axes) {
    axes.emplace(starts.size());
    // Without axes the ranges apply to the leading axes in order; axes that are not listed stay
    // whole.
    std::iota(axes->begin(), axes->end(), 0);
  }
  if (!steps) steps.emplace(starts.size(), 1);
  if (axes->size() != starts.size() || steps->size() != starts.size()) return std::nullopt;
  // Axes are cut one after another, each from the result of the previous cut, so the dims must be
  // read from `r` and not from `a`.
  ConstTensor r = a;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const auto axis = normalised_axis((*axes)[k], r.dims.size());
    const std::int64_t step = (*steps)[k];
    // A zero step would never reach the end, so it is refused.
    if (!axis || step == 0) return std::nullopt;
    const std::int64_t dim = r.dims[std::size_t(*axis)];
    // Ends such as INT64_MAX stand for "to the end"; they are clamped before any
    // arithmetic, so nothing overflows.
    std::int64_t start = 0, end = 0;
    if (step > 0) {
      // Going forward both bounds are clamped to 0..dim, where an end equal to dim includes the
      // last element.
      start = starts[k] < 0 ? std::max<std::int64_t>(starts[k] + dim, 0) : std::min(starts[k], dim);
      end = ends[k] < 0 ? std::max<std::int64_t>(ends[k] + dim, 0) : std::min(ends[k], dim);
    } else {
      // Going backward the range is -1..dim-1, since the exclusive end has to lie before element 0
      // for that element to be included. With dim 5, start -1, end INT64_MIN and step -1, the
      // bounds become 4 and -1 and the picks are 4, 3, 2, 1, 0.
      start = starts[k] < 0 ? std::max<std::int64_t>(starts[k] + dim, -1) : std::min(starts[k], dim - 1);
      end = ends[k] < 0 ? std::max<std::int64_t>(ends[k] + dim, -1) : std::min(ends[k], dim - 1);
    }
    std::vector<std::int64_t> picks;
    // An empty range gives no picks and leaves a dimension of 0, which is a valid result.
    for (std::int64_t i = start; step > 0 ? i < end : i > end; i += step) picks.push_back(i);
    Dims out = r.dims;
    out[std::size_t(*axis)] = std::int64_t(picks.size());
    r = take_along(r, std::size_t(*axis), picks, out);
  }
  return std::vector<ConstTensor>{std::move(r)};
}

Outputs concat(const onnx::NodeProto& node, const std::vector<const ConstTensor*>& inputs) {
  if (inputs.empty() || !inputs[0]) return std::nullopt;
  const auto& first = *inputs[0];
  const auto axis = normalised_axis(int_attribute(node, "axis", 0), first.dims.size());
  if (!axis) return std::nullopt;
  Dims out = first.dims;
  // The joined axis starts at 0 because the loop below adds the extent of every input, the first
  // included.
  out[std::size_t(*axis)] = 0;
  for (const auto* t : inputs) {
    // Types must match exactly, as copy_element picks the storage vector from the target alone.
    if (!t || t->type != first.type || t->dims.size() != first.dims.size()) return std::nullopt;
    for (std::size_t d = 0; d < out.size(); ++d)
      if (d != std::size_t(*axis) && t->dims[d] != first.dims[d]) return std::nullopt;
    out[std::size_t(*axis)] += t->dims[std::size_t(*axis)];
  }
  ConstTensor r = empty_like(first.type, out);
  std::size_t outer = 1, inner = 1;
  for (std::size_t i = 0; i < std::size_t(*axis); ++i) outer *= std::size_t(out[i]);
  for (std::size_t i = std::size_t(*axis) + 1; i < out.size(); ++i) inner *= std::size_t(out[i]);
  std::size_t k = 0;
  for (std::size_t o = 0; o < outer; ++o)
    for (const auto* t : inputs) {
      // Inputs are interleaved per outer index, not simply appended. For {2, 1} and {2, 2} joined
      // on axis 1, the first row takes 1 value from the first input and 2 from the second, then
      // the second row does the same.
      const std::size_t block = std::size_t(t->dims[std::size_t(*axis)]) * inner;
      for (std::size_t i = 0; i < block; ++i) copy_element(*t, o * block + i, r, k++);
    }
  return std::vector<ConstTensor>{std::move(r)};
}

Outputs unsqueeze(const ConstTensor& a, const Dims& axes) {
  // Axes refer to the rank of the result, not of the input: {3, 4} with axes {0, -1} has result
  // rank 4 and becomes {1, 3, 4, 1}.
  const std::size_t rank = a.dims.size() + axes.size();
  std::vector<bool> inserted(rank, false);
  for (auto axis : axes) {
    const auto n = normalised_axis(axis, rank);
    // Refusing duplicates also guards the loop below: exactly axes.size() positions are inserted,
    // so `next` stays within a.dims.
    if (!n || inserted[std::size_t(*n)]) return std::nullopt;
    inserted[std::size_t(*n)] = true;
  }
  ConstTensor r = a;
  r.dims.clear();
  std::size_t next = 0;
  for (std::size_t i = 0; i < rank; ++i) r.dims.push_back(inserted[i] ? 1 : a.dims[next++]);
  return std::vector<ConstTensor>{std::move(r)};
}

Outputs squeeze(const ConstTensor& a, const std::optional<Dims>& axes) {
  std::vector<bool> removed(a.dims.size(), false);
  if (axes) {
    for (auto axis : *axes) {
      const auto n = normalised_axis(axis, a.dims.size());
      // Only dimensions of 1 can be dropped without changing the element count. An axis named
      // twice is harmless, as it just sets the same flag again.
      if (!n || a.dims[std::size_t(*n)] != 1) return std::nullopt;
      removed[std::size_t(*n)] = true;
    }
  } else {
    // Without axes, all dimensions of 1 are removed.
    for (std::size_t i = 0; i < a.dims.size(); ++i) removed[i] = a.dims[i] == 1;
  }
  ConstTensor r = a;
  r.dims.clear();
  for (std::size_t i = 0; i < a.dims.size(); ++i)
    if (!removed[i]) r.dims.push_back(a.dims[i]);
  return std::vector<ConstTensor>{std::move(r)};
}

Outputs cast(const ConstTensor& a, std::int64_t to) {
  if (!is_supported_type(std::int32_t(to))) return std::nullopt;
  ConstTensor r = empty_like(std::int32_t(to), a.dims);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (r.is_real()) {
      r.reals[i] = rounded(r.type, a.real_at(i));
    } else if (r.type == T::BOOL) {
      r.ints[i] = a.real_at(i) != 0.0;
    } else {
      if (a.is_real()) {
        // Conversion from real to integer cuts towards zero, so -1.7 becomes -1.
        const double v = std::trunc(a.reals[i]);
        // Converting a double outside the 64-bit range is undefined. The negated comparison also
        // catches NaN, for which a plain >= test would be false.
        if (!(std::fabs(v) < 9.2e18)) return std::nullopt;
        r.ints[i] = std::int64_t(v);
      } else {
        // Integers are copied directly, because a detour through double would change values beyond
        // 2^53.
        r.ints[i] = a.ints[i];
      }
      // Narrowing keeps the low 32 bits, so 4294967297 becomes 1.
      if (r.type == T::INT32) r.ints[i] = std::int32_t(r.ints[i]);
    }
  }
  return std::vector<ConstTensor>{std::move(r)};
}

Outputs expand(const ConstTensor& a, const Dims& shape) {
  // Broadcasting works both ways, so a 1 in the requested shape keeps the input's dimension: {3,
  // 1} with shape {1, 4} gives {3, 4}. Negative entries do not survive broadcast_dims and
  // count_of.
  const auto out = broadcast_dims({&a.dims, &shape});
  if (!out || !count_of(*out)) return std::nullopt;
  ConstTensor r = empty_like(a.type, *out);
  const auto index = broadcast_index(a, *out);
  for (std::size_t k = 0; k < index.size(); ++k) copy_element(a, index[k], r, k);
  return std::vector<ConstTensor>{std::move(r)};
}

Outputs constant_of_shape(const onnx::NodeProto& node, const Dims& shape) {
  ConstTensor fill;
  // Without a value attribute the fill is a float zero. A given value sets both the fill and the
  // type of the result, and must hold exactly one element.
  fill.type = T::FLOAT;
  fill.reals = {0.0};
  if (const auto* a = attribute(node, "value")) {
    auto value = const_tensor_of(a->t());
    if (!value || value->size() != 1) return std::nullopt;
    fill = std::move(*value);
  }
  if (!count_of(shape)) return std::nullopt;
  ConstTensor r = empty_like(fill.type, shape);
  for (std::size_t k = 0; k < r.size(); ++k) copy_element(fill, 0, r, k);
  return std::vector<ConstTensor>{std::move(r)};
}

Outputs constant(const onnx::NodeProto& node) {
  ConstTensor r;
  if (const auto* a = attribute(node, "value")) {
    auto value = const_tensor_of(a->t());
    if (!value) return std::nullopt;
    return std::vector<ConstTensor>{std::move(*value)};
  }
  // The single-value forms leave the dims empty and so make scalars, while the list forms make
  // one-dimensional tensors. Only the integer forms set a type; the float ones keep the default of
  // ConstTensor.
  if (const auto* a = attribute(node, "value_float")) {
    r.reals = {double(a->f())};
  } else if (const auto* a = attribute(node, "value_floats")) {
    r.reals.assign(a->floats().begin(), a->floats().end());
    r.dims = {std::int64_t(r.reals.size())};
  } else if (const auto* a = attribute(node, "value_int")) {
    r.type = T::INT64;
    r.ints = {a->i()};
  } else if (const auto* a = attribute(node, "value_ints")) {
    r.type = T::INT64;
    r.ints.assign(a->ints().begin(), a->ints().end());
    r.dims = {std::int64_t(r.ints.size())};
  } else {
    return std::nullopt;
  }
  return std::vector<ConstTensor>{std::move(r)};
}

// --- Resize, cubic, as the operator defines it

struct CubicAxis {
  std::vector<std::array<std::int64_t, 4>> taps;
  std::vector<std::array<double, 4>> weights;
};

// Maps each output position to a source coordinate and takes the two input samples on either side
// of it. `scale` is output size over input size, and align_corners ignores it. An unknown mode
// gives none.
std::optional<CubicAxis> cubic_axis(std::int64_t in, std::int64_t out, double scale, const std::string& mode, double a) {
  CubicAxis axis;
  for (std::int64_t x = 0; x < out; ++x) {
    double src = 0;
    if (mode == "half_pixel")
      src = (double(x) + 0.5) / scale - 0.5;
    else if (mode == "pytorch_half_pixel")
      src = out > 1 ? (double(x) + 0.5) / scale - 0.5 : 0.0;
    else if (mode == "asymmetric")
      src = double(x) / scale;
    else if (mode == "align_corners")
      src = out > 1 ? double(x) * double(in - 1) / double(out - 1) : 0.0;
    else
      return std::nullopt;
    const double base = std::floor(src);
    const double t = src - base;
    // Both polynomials form the cubic convolution kernel with parameter `a`. At t = 0 the weights
    // are 0, 1, 0, 0, so a coordinate that falls on a sample returns it unchanged. At t = 0.5 with
    // a = -0.75 they are -0.09375, 0.59375, 0.59375, -0.09375, which add up to 1.
    auto near = [a](double d) { return ((a + 2) * d - (a + 3)) * d * d + 1; };        // |d| <= 1
    auto far = [a](double d) { return ((a * d - 5 * a) * d + 8 * a) * d - 4 * a; };  // 1 < |d| < 2
    std::array<std::int64_t, 4> taps{};
    // Positions beyond the border repeat the edge sample. With half_pixel, in = 4 and scale 2, x =
    // 0 gives src = -0.25 and base = -1, so the taps -2, -1, 0, 1 become 0, 0, 0, 1.
    for (int k = 0; k < 4; ++k) taps[std::size_t(k)] = std::clamp<std::int64_t>(std::int64_t(base) - 1 + k, 0, in - 1);
    axis.taps.push_back(taps);
    axis.weights.push_back({far(t + 1), near(t), near(1 - t), far(2 - t)});
  }
  return axis;
}

Outputs resize(const onnx::NodeProto& node, const std::vector<const ConstTensor*>& inputs, int opset) {
  // From opset 11 on, scales and sizes are inputs 2 and 3; the older operator has a different
  // input layout.
  if (opset < 11 || inputs.empty() || !inputs[0] || !inputs[0]->is_real()) return std::nullopt;
  // Only cubic mode is computed. exclude_outside would require dropping border taps and rescaling
  // the weights, which cubic_axis does not do.
  if (string_attribute(node, "mode", "nearest") != "cubic" || int_attribute(node, "exclude_outside", 0) != 0)
    return std::nullopt;
  const auto& x = *inputs[0];
  const std::size_t rank = x.dims.size();
  const ConstTensor* scales = inputs.size() > 2 ? inputs[2] : nullptr;
  const ConstTensor* sizes = inputs.size() > 3 ? inputs[3] : nullptr;
  // An empty scales tensor is how a model leaves scales out when it gives sizes.
  if (scales && scales->size() == 0) scales = nullptr;
  Dims out(rank);
  std::vector<double> factors(rank);
  if (sizes && sizes->size() == rank && !sizes->is_real()) {
    for (std::size_t i = 0; i < rank; ++i) {
      out[i] = sizes->ints[i];
      if (out[i] <= 0 || x.dims[i] <= 0) return std::nullopt;
      // The ratio is formed in float and only then widened, so the factor has float precision, as
      // a scale stored in the model would.
      factors[i] = double(float(out[i]) / float(x.dims[i]));
    }
  } else if (scales && scales->size() == rank && scales->is_real()) {
    for (std::size_t i = 0; i < rank; ++i) {
      factors[i] = scales->reals[i];
      // The negated test refuses NaN as well as zero and negative scales.
      if (!(factors[i] > 0)) return std::nullopt;
      // The size is rounded down but the factor stays as given: 7 × 1.5 gives 10 samples, and
      // coordinates still use 1.5 rather than 10 / 7.
      out[i] = std::int64_t(std::floor(double(x.dims[i]) * factors[i]));
      if (out[i] <= 0) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  if (!count_of(out)) return std::nullopt;
  const std::string mode = string_attribute(node, "coordinate_transformation_mode", "half_pixel");
  const double a = float_attribute(node, "cubic_coeff_a", -0.75f);

  // One axis at a time; axes the operator leaves alone are skipped.
  ConstTensor current = x;
  for (std::size_t axis = 0; axis < rank; ++axis) {
    // An equal size alone is not enough to skip the axis: 5 × 1.1 rounds down to 5, yet the scale
    // still shifts the sampling positions.
    if (out[axis] == current.dims[axis] && factors[axis] == 1.0) continue;
    const auto plan = cubic_axis(current.dims[axis], out[axis], factors[axis], mode, a);
    if (!plan) return std::nullopt;
    Dims next_dims = current.dims;
    next_dims[axis] = out[axis];
    // Intermediate results stay in double and are rounded once after the last axis, so rounding
    // errors do not build up from pass to pass.
    ConstTensor next = empty_like(T::DOUBLE, next_dims);
    std::size_t outer = 1, inner = 1;
    for (std::size_t i = 0; i < axis; ++i) outer *= std::size_t(current.dims[i]);
    for (std::size_t i = axis + 1; i < rank; ++i) inner *= std::size_t(current.dims[i]);
    const std::size_t in_extent = std::size_t(current.dims[axis]), out_extent = std::size_t(out[axis]);
    for (std::size_t o = 0; o < outer; ++o)
      for (std::size_t j = 0; j < out_extent; ++j)
        for (std::size_t i = 0; i < inner; ++i) {
          double sum = 0;
          for (int k = 0; k < 4; ++k)
            sum += plan->weights[j][std::size_t(k)] *
                   current.reals[(o * in_extent + std::size_t(plan->taps[j][std::size_t(k)])) * inner + i];
          next.reals[(o * out_extent + j) * inner + i] = sum;
        }
    current = std::move(next);
  }
  // Restores the input type after the double passes; it must precede the return, as the rounding
  // below relies on the same type.
  current.type = x.type;
  for (auto& v : current.reals) v = rounded(x.type, v);
  return std::vector<ConstTensor>{std::move(current)};
}

// Axes given as an attribute (older operator sets) or as input 1.
std::optional<Dims> axes_of(const onnx::NodeProto& node, const std::vector<const ConstTensor*>& inputs, int opset,
                            int since) {
  // None can mean that the axes are missing or that they are unusable, which Squeeze has to tell
  // apart before calling.
  if (opset >= since) return inputs.size() > 1 && inputs[1] ? int_list(inputs[1]) : std::nullopt;
  return ints_attribute(node, "axes");
}

// `n` values stored raw (little-endian `Raw`) or in the tensor's typed field.
template <class Raw, class Out, class Typed>
bool read_values(const onnx::TensorProto& tensor, std::size_t n, std::vector<Out>& out, const Typed& typed) {
  // The length of the typed field is not compared with `n` here; const_tensor_of does that
  // afterwards.
  if (!tensor.has_raw_data()) {
    out.assign(typed.begin(), typed.end());
    return true;
  }
  const std::string& raw = tensor.raw_data();
  // The size must match exactly before the copy, or memcpy would write past `values`. Copying also
  // avoids reading the string's bytes through a pointer that may not be aligned for `Raw`.
  if (raw.size() != n * sizeof(Raw)) return false;
  std::vector<Raw> values(n);
  std::memcpy(values.data(), raw.data(), raw.size());
  out.assign(values.begin(), values.end());
  return true;
}

}  // namespace

// Unpacks a protobuf tensor into the wide storage form. Type, data location and element count are
// checked before any values are read.
Result<ConstTensor> const_tensor_of(const onnx::TensorProto& tensor) {
  ConstTensor t;
  t.type = tensor.data_type();
  if (!is_supported_type(t.type)) return fail("unsupported constant type");
  // External data lies outside the message, so there are no values here to read.
  if (tensor.data_location() == T::EXTERNAL) return fail("external constant");
  t.dims.assign(tensor.dims().begin(), tensor.dims().end());
  const auto n = count_of(t.dims);
  if (!n) return fail("constant too large");
  bool read = false;
  switch (t.type) {
    case T::FLOAT: read = read_values<float>(tensor, *n, t.reals, tensor.float_data()); break;
    case T::DOUBLE: read = read_values<double>(tensor, *n, t.reals, tensor.double_data()); break;
    case T::INT64: read = read_values<std::int64_t>(tensor, *n, t.ints, tensor.int64_data()); break;
    case T::INT32: read = read_values<std::int32_t>(tensor, *n, t.ints, tensor.int32_data()); break;
    // BOOL takes one byte per element in raw form, but its typed values share the int32 field.
    default: read = read_values<std::uint8_t>(tensor, *n, t.ints, tensor.int32_data());  // BOOL
  }
  auto wrong_size = [] { return fail("constant of the wrong size"); };
  if (!read) return wrong_size();
  // This catches a typed field whose length does not fit the dims, including one left empty.
  if (t.size() != *n) return wrong_size();
  return t;
}

// The inverse of const_tensor_of: narrows the wide storage to the declared type and writes raw
// bytes in the machine's own order, which matches the format on little-endian hosts. The value
// must hold its data, not just its shape.
onnx::TensorProto tensor_proto_of(const ConstTensor& value, const std::string& name) {
  onnx::TensorProto t;
  t.set_name(name);
  t.set_data_type(value.type);
  for (auto d : value.dims) t.add_dims(d);
  std::string raw;
  switch (value.type) {
    case T::FLOAT: {
      // The stored doubles cannot be copied byte for byte, since the format wants 4 bytes per
      // FLOAT element.
      std::vector<float> v(value.reals.begin(), value.reals.end());
      raw.assign(reinterpret_cast<const char*>(v.data()), v.size() * 4);
      break;
    }
    case T::DOUBLE:
      raw.assign(reinterpret_cast<const char*>(value.reals.data()), value.reals.size() * 8);
      break;
    case T::INT64:
      raw.assign(reinterpret_cast<const char*>(value.ints.data()), value.ints.size() * 8);
      break;
    case T::INT32: {
      std::vector<std::int32_t> v(value.ints.begin(), value.ints.end());
      raw.assign(reinterpret_cast<const char*>(v.data()), v.size() * 4);
      break;
    }
    default:
      // BOOL is written as one byte per element, with any nonzero value becoming 1.
      for (auto v : value.ints) raw += char(v != 0);
  }
  t.set_raw_data(std::move(raw));
  return t;
}

std::optional<std::vector<ConstTensor>> evaluate_node(const onnx::NodeProto& node,
                                                      const std::vector<const ConstTensor*>& in, int opset) {
  const std::string& op = node.op_type();
  // Operators of other domains may share a name with a standard one but behave differently, so
  // they are left alone.
  if (!node.domain().empty() && node.domain() != "ai.onnx") return std::nullopt;
  // Treats an input beyond the end of the list like one that is present but null, so the branches
  // below need a single test.
  auto arg = [&in](std::size_t i) -> const ConstTensor* { return i < in.size() ? in[i] : nullptr; };
  // Constant and Shape must come before the data check: the first has no inputs, and the second
  // needs only the dims.
  if (op == "Constant") return constant(node);
  if (op == "Shape") return arg(0) ? shape_of(node, *arg(0)) : std::nullopt;
  if (!has_data(in) || !arg(0)) return std::nullopt;
  const ConstTensor& a = *arg(0);

  static const std::pair<const char*, Binary> kBinary[] = {
      {"Add", Binary::add},         {"Sub", Binary::sub},         {"Mul", Binary::mul},
      {"Div", Binary::div},         {"Pow", Binary::pow},         {"Equal", Binary::equal},
      {"Less", Binary::less},       {"Greater", Binary::greater}, {"LessOrEqual", Binary::less_equal},
      {"GreaterOrEqual", Binary::greater_equal}, {"And", Binary::land}, {"Or", Binary::lor},
      {"Xor", Binary::lxor}};
  for (const auto& [name, kind] : kBinary)
    if (op == name) return arg(1) ? binary(kind, a, *arg(1)) : std::nullopt;
  for (const char* name : {"Sqrt", "Reciprocal", "Floor", "Ceil", "Neg", "Abs", "Not"})
    if (op == name) return unary(op, a);

  if (op == "Identity") return std::vector<ConstTensor>{a};
  if (op == "Where") return arg(1) && arg(2) ? where(a, *arg(1), *arg(2)) : std::nullopt;
  if (op == "Gather") return arg(1) ? gather(node, a, *arg(1)) : std::nullopt;
  if (op == "Concat") return concat(node, in);
  // A missing target type reads as 0, which cast refuses as unsupported.
  if (op == "Cast") return cast(a, int_attribute(node, "to", 0));
  if (op == "Transpose") return transpose(a, ints_attribute(node, "perm"));
  if (op == "Resize") return resize(node, in, opset);
  if (op == "Reshape") {
    const auto shape = int_list(arg(1));
    return shape ? reshape(a, *shape, int_attribute(node, "allowzero", 0) != 0) : std::nullopt;
  }
  if (op == "Expand") {
    const auto shape = int_list(arg(1));
    return shape ? expand(a, *shape) : std::nullopt;
  }
  if (op == "ConstantOfShape") {
    // Here the shape is input 0 itself; there is no separate data input.
    const auto shape = int_list(&a);
    return shape ? constant_of_shape(node, *shape) : std::nullopt;
  }
  if (op == "Unsqueeze") {
    const auto axes = axes_of(node, in, opset, 13);
    return axes ? unsqueeze(a, *axes) : std::nullopt;
  }
  if (op == "Squeeze") {
    // Unreadable axes must stop here. Otherwise axes_of would return none and squeeze would drop
    // all dimensions of 1 instead of the requested ones.
    if (opset >= 13 && arg(1) && !int_list(arg(1))) return std::nullopt;
    return squeeze(a, axes_of(node, in, opset, 13));
  }
  if (op == "Slice") {
    // Before opset 10 the ranges are attributes and there is no step.
    if (opset < 10) {
      const auto starts = ints_attribute(node, "starts"), ends = ints_attribute(node, "ends");
      return starts && ends ? slice(a, *starts, *ends, ints_attribute(node, "axes"), std::nullopt) : std::nullopt;
    }
    const auto starts = int_list(arg(1)), ends = int_list(arg(2));
    // An optional input that is present but unreadable ends the attempt, because falling back to
    // the default axes or steps would give a wrong result.
    if (!starts || !ends || (arg(3) && !int_list(arg(3))) || (arg(4) && !int_list(arg(4)))) return std::nullopt;
    return slice(a, *starts, *ends, arg(3) ? int_list(arg(3)) : std::nullopt,
                 arg(4) ? int_list(arg(4)) : std::nullopt);
  }
  return std::nullopt;
}

}  // namespace quorvel::analysis
