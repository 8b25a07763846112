/*
 * Writes an image's turn, free rotation and crop into a develop XML text and works out the crop
 * corners in pixels. write_transform_history takes the history filter out of the document, or
 * starts from a default one, updates its steps, and puts the result back from the inside out. The
 * crop depends on the two turns, because crop_to_pixels measures it on the image after both. A
 * failure at any step returns an error in place of a document, and the input text is never
 * changed.
 */
#include "nikon/transform_history.h"

#include <cmath>
#include <limits>

#include "nikon/develop_xml.h"

namespace quorvel::nikon {
namespace {

constexpr const char* kNoHistoryParameters = "NX Studioの調整履歴に parameters がありません";
constexpr const char* kCropBeforeTurn =
    "既存NX Studio履歴でクロップが回転・傾きより前にあるため、座標を変換できません";
constexpr const char* kDefaultHistory =
    "<filter id=\"nikon::NXHistory\"><active>true</active><parameters></parameters></filter>";

double round_away(double v) { return std::round(v); }  // std::round takes halves away from zero

std::uint32_t clamp_u32(double v) {
  // Written as a negated test so that NaN also ends up as 0.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::int32_t to_i32(float v) {
  if (std::isnan(v)) return 0;
  // As a float this limit is 2147483648, one past the largest int32, so the cast below sees only
  // values that fit.
  if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

bool is_filter(const DevelopElement& e, std::string_view id) {
  const std::string* value = first_attribute(e, "id");
  return e.name == "filter" && value && *value == id;
}

}  // namespace

// Scales the crop's fractions by the size of the turned and rotated image. A missing crop, an
// unusable size or corners outside the image are errors; nothing is clamped into place.
Result<CropPoints> crop_to_pixels(const records::Transform& t, std::uint32_t width, std::uint32_t height) {
  // Reduces any quarter turn to 0 or 90, negative ones included: 270 and -90 both give 90, which
  // swaps the sides.
  const int turn = ((t.orientation_rotation % 180) + 180) % 180;
  double w = turn == 90 ? height : width;
  double h = turn == 90 ? width : height;
  const double theta = static_cast<double>(t.rotation) * 0.017453292519943295;
  if (t.fill_rotation) {
    if (std::fabs(t.rotation) >= 0.01f) {
      // Shrinks both sides by one factor, keeping the aspect ratio. For 6000 x 4000 at 10 degrees
      // m is 1.5 and s about 1.245, which gives 4818 x 3212.
      const double a = w / h;
      const double m = std::max(a, 1 / a);
      const double s = std::fabs(std::sin(theta)) * m + std::fabs(std::cos(theta));
      w = clamp_u32(round_away(w / s));
      h = clamp_u32(round_away(h / s));
    }
  } else {
    // Here the frame grows to the box around the rotated image: 6000 x 4000 at 10 degrees becomes
    // 6604 x 4982, rounded up so no edge is lost.
    const double c = std::fabs(std::cos(theta)), s = std::fabs(std::sin(theta));
    const double bw = std::ceil(c * w + s * h), bh = std::ceil(s * w + c * h);
    w = clamp_u32(bw);
    h = clamp_u32(bh);
  }
  if (!t.crop) return fail("クロップ指定がありません");
  // The corners are int32, so larger sides could not be expressed.
  if (w == 0 || h == 0 || w > 2147483647.0 || h > 2147483647.0) return fail("クロップ用の画像寸法が不正です");
  const float wf = static_cast<float>(w), hf = static_cast<float>(h);
  const records::CropRect& c = *t.crop;
  // The far corner is rounded from the sum, not from a rounded width: x 0.1 and width 0.5 on 4818
  // pixels give 482 and 2891.
  CropPoints p{to_i32(std::round(c.x * wf)), to_i32(std::round(c.y * hf)), to_i32(std::round((c.x + c.width) * wf)),
               to_i32(std::round((c.y + c.height) * hf))};
  if (p.x0 < 0 || p.y0 < 0 || p.x1 <= p.x0 || p.y1 <= p.y0 || p.x1 > w || p.y1 > h)
    return fail("クロップ範囲が画像の外にあります");
  return p;
}

Result<std::string> write_transform_history(std::string_view develop_xml, const records::Transform& t,
                                            const std::optional<Dimensions>& size) {
  const auto elements = QV_TRY(parse_develop_xml(develop_xml));
  const KeyAttribute history_key{"id", "nikon::NXHistory"};
  const auto found = QV_TRY(find_unique_child(elements, "filter", history_key));
  const std::string filter =
      found ? std::string(develop_xml.substr(elements[*found].start, elements[*found].end - elements[*found].start))
            : kDefaultHistory;

  const auto filter_elements = QV_TRY(parse_develop_xml(filter));
  const auto parameters = QV_TRY(find_unique_child(filter_elements, "parameters", std::nullopt));
  if (!parameters) return fail(kNoHistoryParameters);
  const DevelopElement& p = filter_elements[*parameters];
  std::string history = filter.substr(p.start, p.end - p.start);

  // The pixel corners assume that both turns come before the crop. An existing history with a
  // needed turn after its crop is refused, since the same numbers would then mean another area.
  if (t.crop) {
    const auto steps = QV_TRY(parse_develop_xml(history));
    std::optional<std::size_t> crop;
    for (std::size_t i = 0; i < steps.size() && !crop; ++i)
      if (is_filter(steps[i], "nik::Crop")) crop = i;
    if (crop) {
      for (const DevelopElement& e : steps) {
        if (e.start <= steps[*crop].start) continue;
        if ((t.orientation_rotation != 0 && is_filter(e, "nik::Rotate")) || (t.rotation != 0 && is_filter(e, "nik::Straighten")))
          return fail(kCropBeforeTurn);
      }
    }
  }

  history = QV_TRY(upsert_history_filter(
      history, "nik::Straighten", t.rotation != 0,
      {typed_parameter("integer", "autoCrop", t.fill_rotation ? 0 : 1), real_parameter(t.rotation),
       typed_parameter("integer", "rotateMode", 2)}));
  history = QV_TRY(upsert_history_filter(
      history, "nik::Rotate", t.orientation_rotation != 0,
      {typed_parameter("double", "rotateAngle", t.orientation_rotation), typed_parameter("integer", "rotateMode", 2)}));

  // Without a crop the corners keep their default of -1 and go along with a false flag.
  CropPoints points;
  if (t.crop) {
    if (!size) return fail("クロップ用の原寸を取得できません");
    points = QV_TRY(crop_to_pixels(t, size->width, size->height));
  }
  history = QV_TRY(upsert_history_filter(history, "nik::Crop", t.crop.has_value(),
                                         {typed_parameter("integer", "version", 1),
                                          point_parameter("cropStart", points.x0, points.y0),
                                          point_parameter("cropEnd", points.x1, points.y1)}));

  // Each result is the input of the next step: history into parameters, the filter into the
  // document, then the orientation item, which is written even for 0.
  std::string new_filter =
      QV_TRY(upsert_children(filter, {boolean_element("active", true), {"parameters", std::nullopt, std::move(history)}}));
  std::string xml = QV_TRY(upsert_children(develop_xml, {{"filter", history_key, std::move(new_filter)}}));
  return upsert_filter(xml, "nikon::ApplicationData", {data_item("app:orientation", std::to_string(t.orientation_rotation))});
}

}  // namespace quorvel::nikon
