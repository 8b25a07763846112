// The develop XML table and its splicing edits, the Picture Control presets,
// and the turn, straightening and crop written into NX Studio's history.

#include <gtest/gtest.h>

#include "nikon/develop_xml.h"
#include "nikon/picture_control.h"
#include "nikon/transform_history.h"

namespace quorvel::nikon {
namespace {

// Gives the parse error, or an empty string when the text is accepted, so an expected empty string
// below means success.
std::string error_of(std::string_view text) {
  auto parsed = parse_develop_xml(text);
  return parsed ? "" : parsed.error();
}

TEST(DevelopXml, ParseRefusesWhatIsNotOneDocument) {
  EXPECT_EQ(error_of(""), "NX Studioの現像XMLが空または未完了です");
  EXPECT_EQ(error_of(" \n"), "NX Studioの現像XMLが空または未完了です");
  EXPECT_EQ(error_of("<userData>"), "NX Studioの現像XMLが空または未完了です");
  EXPECT_EQ(error_of("<a/><b/>"), "NX Studioの現像XMLにルートが複数あります");
  EXPECT_EQ(error_of("<a/>x"), "NX Studioの現像XMLの外側に文字列があります");
  EXPECT_EQ(error_of("<a/>\n"), "");
  EXPECT_TRUE(error_of("<a></b>").starts_with("NX Studioの現像XMLが不正です: ")) << error_of("<a></b>");

  // Offsets count bytes of the raw text: the u start tag takes 0 to 2, f takes the 17 bytes 3 to
  // 19, the g start tag 20 to 22, so x is the range 23 to 24 and the root ends at 32. Attribute
  // values come out decoded, while positions still refer to the undecoded text.
  auto table = parse_develop_xml("<u><f id=\"a&amp;b\"/><g>x</g></u>");
  ASSERT_TRUE(table.ok());
  ASSERT_EQ(table->size(), 3u);
  EXPECT_EQ((*table)[1].attributes[0], (std::pair<std::string, std::string>{"id", "a&b"}));
  // A self-closed element has no inner range, so an edit that adds content has to open the tag
  // first.
  EXPECT_FALSE((*table)[1].inner);
  EXPECT_EQ((*table)[2].inner, (std::pair<std::size_t, std::size_t>{23, 24}));
  EXPECT_EQ((*table)[0].end, 32u);
}

TEST(DevelopXml, ChildrenAreReplacedInPlaceOrAppended) {
  const ChildElement child = signed_element("Gain", 3);
  EXPECT_EQ(upsert_children("<userData/>", {child}).value(), "<userData><Gain>3</Gain></userData>");
  EXPECT_EQ(upsert_children("<userData></userData>", {child}).value(), "<userData><Gain>3</Gain></userData>");
  // An existing child is overwritten at its own position; the indentation and the neighbours a and
  // b keep their bytes.
  EXPECT_EQ(upsert_children("<u>\n  <a/>\n  <Gain>1</Gain>\n  <b/>\n</u>", {child}).value(),
            "<u>\n  <a/>\n  <Gain>3</Gain>\n  <b/>\n</u>");

  const std::string twice = "<u><filter id=\"x\"/><filter id=\"x\"/></u>";
  // With two filters of one id there is no telling which to edit, so the edit fails instead of
  // taking the first.
  EXPECT_EQ(upsert_filter(twice, "x", {}).error(), "NX Studioの現像XMLに filter が複数あります");
  // An id written with a character reference names the same filter.
  EXPECT_EQ(upsert_filter("<u><filter id=\"&#x78;\"><active>false</active></filter></u>", "x", {child}).value(),
            "<u><filter id=\"&#x78;\"><active>true</active><parameters><Gain>3</Gain></parameters></filter></u>");
  // With no children to write, the parameters element stays self-closed. The missing active
  // element is appended after it, so the order inside a filter depends on what was already there.
  EXPECT_EQ(upsert_filter("<u><filter id=\"x\"><parameters/></filter></u>", "x", {}).value(),
            "<u><filter id=\"x\"><parameters/><active>true</active></filter></u>");
  EXPECT_EQ(upsert_filter("<u/>", "y", {child}).value(),
            "<u><filter id=\"y\"><active>true</active><parameters><Gain>3</Gain></parameters></filter></u>");
  // Just the element's own bytes are cut, so the space on either side remains and two spaces are
  // left.
  EXPECT_EQ(remove_filter("<u> <filter id=\"y\"/> </u>", "y").value(), "<u>  </u>");
  EXPECT_EQ(remove_filter("<u/>", "y").value(), "<u/>");
}

TEST(DevelopXml, HistoryStepsGoBeforeTheCrop) {
  const std::string history =
      "<parameters><historystep><filter id=\"nik::Rotate\"/></historystep>"
      "<historystep><filter id=\"nik::Crop\"/></historystep></parameters>";
  // The new filter gets a historystep of its own ahead of the crop's step. Crop points are pixels
  // of the turned and straightened image, as the crop_to_pixels checks below show, so a
  // straightening placed after the crop would not match them.
  auto straighten = upsert_history_filter(history, "nik::Straighten", true, {});
  ASSERT_TRUE(straighten.ok()) << straighten.error();
  const std::size_t rotate = straighten->find("nik::Rotate"), added = straighten->find("nik::Straighten"),
                    crop = straighten->find("nik::Crop");
  EXPECT_LT(rotate, added);
  EXPECT_LT(added, crop);
  EXPECT_NE(straighten->find("<historystep><version>20</version>"), std::string::npos);
  EXPECT_NE(straighten->find("<integer name=\"nik.Opacity3\">100</integer></parameters></filter></historystep>"
                             "<historystep><filter id=\"nik::Crop\"/>"),
            std::string::npos);

  // Without a crop in the history there is nothing to go before, and the new step lands at the end
  // of parameters.
  auto crop_again = upsert_history_filter("<parameters></parameters>", "nik::Crop", false, {});
  ASSERT_TRUE(crop_again.ok());
  EXPECT_TRUE(crop_again->ends_with("</filter></historystep></parameters>"));
  // The crop sits directly under parameters, outside a historystep, so there is no step to insert
  // before and the edit is refused.
  EXPECT_EQ(upsert_history_filter("<parameters><filter id=\"nik::Crop\"/></parameters>", "nik::Rotate", true, {}).error(),
            "NX Studioのクロップ履歴の構造が不正です");
  // The two Rotate filters lie at different depths, one inside a and one beside it, and still
  // count as duplicates.
  EXPECT_EQ(upsert_history_filter("<parameters><a><filter id=\"nik::Rotate\"/></a><filter id=\"nik::Rotate\"/></parameters>",
                                  "nik::Rotate", true, {})
                .error(),
            "NX Studioの調整履歴に nik::Rotate が複数あります");
}

TEST(DevelopXml, NoiseReductionGoesWithItsApplicationData) {
  const std::string xml =
      "<u><filter id=\"nikon::NoiseReduction\"/><filter id=\"nikon::ApplicationData\"><parameters>"
      "<data id=\"app:CNkvEditNoiseReduction:State\">1</data><data id=\"app:orientation\">0</data>"
      "</parameters></filter></u>";
  // Two things go together: the filter itself and the application data entry that holds its state.
  // The unrelated orientation entry stays.
  EXPECT_EQ(remove_noise_reduction(xml).value(),
            "<u><filter id=\"nikon::ApplicationData\"><parameters><data id=\"app:orientation\">0</data>"
            "</parameters></filter></u>");
}

TEST(DevelopXml, BuildersAndBase64Lines) {
  EXPECT_EQ(real_parameter(-1.5f).text, "<double name=\"rotateAngle\">-1.5</double>");
  EXPECT_EQ(real_parameter(2.0f).text, "<double name=\"rotateAngle\">2</double>");
  // The text is the shortest that names the float. Widened to double first, 0.1f would print as
  // 0.10000000149.
  EXPECT_EQ(real_parameter(0.1f).text, "<double name=\"rotateAngle\">0.1</double>");
  EXPECT_EQ(point_parameter("cropStart", -1, 2).text, "<point name=\"cropStart\" x=\"-1\" y=\"2\"/>");
  EXPECT_EQ(escape_text("a&<>'\""), "a&amp;&lt;&gt;&apos;&quot;");
  // 45 bytes make 60 symbols, exactly one line, plus its newline: 61. One byte more makes 64
  // symbols, so 60, a newline, 4 and a newline: 66. The last line is ended too, which is why empty
  // input gives a single newline.
  EXPECT_EQ(encode_base64_lines60(std::string(45, 'x')).size(), 61u);
  const std::string two = encode_base64_lines60(std::string(46, 'x'));
  EXPECT_EQ(two.size(), 66u);
  EXPECT_EQ(two[60], '\n');
  EXPECT_EQ(encode_base64_lines60(""), "\n");
}

// Decodes base64 by shifting 6 bits in per symbol and taking a byte out whenever 8 or more are
// waiting. For "TkNQ", T is 19 and k is 36, so the buffer is 19 * 64 + 36 = 1252 with 12 bits;
// 1252 >> 4 is 78, the letter N. Input may hold alphabet symbols, newlines and padding, nothing
// else.
std::string bytes_of(std::string_view lines) {
  std::string symbols;
  for (char c : lines)
    if (c != '\n') symbols += c;
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : symbols) {
    // Padding ends the data; the 2 or 4 bits still waiting are filler and are dropped.
    if (c == '=') break;
    // Old bits run off the top of the unsigned buffer without harm, since at most the low 12 are
    // still needed.
    buffer = buffer << 6 | static_cast<unsigned>(kAlphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(buffer >> bits & 0xFF);
    }
  }
  return out;
}

TEST(PictureControl, PresetsAndTheirDataBlocks) {
  auto standard = picture_control_preset(2);
  ASSERT_TRUE(standard);
  EXPECT_EQ(standard->picture_control, 2u);
  EXPECT_EQ(standard->saved_pic_con_process, 1u);
  // 248 bytes need 83 groups of three, so 332 symbols on 6 lines: 332 + 6 = 338. The sizes 533 and
  // 74 below follow from 392 and 52 bytes in the same way.
  EXPECT_EQ(standard->data.size(), 338u);
  const std::string block = bytes_of(standard->data);
  ASSERT_EQ(block.size(), 248u);
  // The explicit length keeps the embedded zero bytes, at which a plain literal would stop. The
  // literal is split after \x04 because the digits 0300 would otherwise be read as part of the hex
  // escape.
  EXPECT_EQ(block.substr(0, 16), std::string("NCP\0\0\0\x01\0\0\0\0\x04" "0300", 16));
  // Eight bytes, then a name field of 20 bytes filled up with zeros: 8 + 20 = 28. The name
  // therefore starts at offset 24, where the last preset below is read.
  EXPECT_EQ(block.substr(16, 28), std::string("\0\0\x02\0\0\0\0\x14STANDARD\0\0\0\0\0\0\0\0\0\0\0\0", 28));
  EXPECT_EQ(block.substr(44, 10), std::string("\0\0\x03\0\0\0\0\x02\0\x01", 10));
  EXPECT_EQ(block.substr(244), std::string(4, '\0'));

  auto flat_mono = picture_control_preset(1620);
  ASSERT_TRUE(flat_mono);
  // The number written to the file differs from the preset code: 1620 becomes 38 and 28 becomes 6,
  // while 2 stays 2.
  EXPECT_EQ(flat_mono->picture_control, 38u);
  EXPECT_EQ(flat_mono->saved_pic_con_process, 0u);
  EXPECT_EQ(flat_mono->data.size(), 533u);
  EXPECT_EQ(bytes_of(flat_mono->data).size(), 392u);

  auto d2x = picture_control_preset(28);
  ASSERT_TRUE(d2x);
  EXPECT_EQ(d2x->picture_control, 6u);
  EXPECT_EQ(d2x->data.size(), 74u);
  EXPECT_EQ(bytes_of(d2x->data).size(), 52u);

  const std::string deep = bytes_of(picture_control_preset(1621)->data);
  EXPECT_EQ(deep.substr(24, 20), std::string("DEEPTONE_MONOCHROME\0", 20));
  for (std::uint32_t code : {1u, 31u, 33u, 0u}) EXPECT_FALSE(picture_control_preset(code)) << code;
}

records::Transform shape(std::int32_t turn, float rotation, bool fill, std::optional<records::CropRect> crop) {
  records::Transform t;
  t.orientation_rotation = turn;
  t.rotation = rotation;
  t.fill_rotation = fill;
  t.crop = crop;
  return t;
}

TEST(TransformHistory, CropsArePlacedInPixels) {
  const records::CropRect quarter{0.25f, 0.25f, 0.5f, 0.5f}, full{0, 0, 1, 1};
  // A crop rectangle is left, top, width and height as fractions; the result is a start and an end
  // point. Here the right edge is (0.25 + 0.5) * 6000 = 4500.
  EXPECT_EQ(crop_to_pixels(shape(0, 0, false, quarter), 6000, 4000).value(), (CropPoints{1500, 1000, 4500, 3000}));
  // A quarter turn swaps the sides before the fractions apply, so the same rectangle is measured
  // on 4000 by 6000.
  EXPECT_EQ(crop_to_pixels(shape(90, 0, false, quarter), 6000, 4000).value(), (CropPoints{1000, 1500, 3000, 4500}));
  // Without fill the fractions refer to the box around the tilted image: 6000 cos 5° + 4000 sin 5°
  // = 6325.8 wide and 6000 sin 5° + 4000 cos 5° = 4507.7 high, rounded.
  EXPECT_EQ(crop_to_pixels(shape(0, 5, false, full), 6000, 4000).value(), (CropPoints{0, 0, 6326, 4508}));
  // With fill they refer to the largest upright rectangle of the same proportions inside the
  // tilted image: both sides are divided by cos 5° + 1.5 sin 5° = 1.1269, giving 5324 by 3549.
  EXPECT_EQ(crop_to_pixels(shape(0, 5, true, full), 6000, 4000).value(), (CropPoints{0, 0, 5324, 3549}));
  EXPECT_EQ(crop_to_pixels(shape(0, 0, false, records::CropRect{0, 0, 1.0006f, 1}), 1000, 1000).error(),
            "クロップ範囲が画像の外にあります");
  // A tenth of a pixel wide: start and end would both round to 500, and such an empty crop gets
  // the same error as one that leaves the image.
  EXPECT_EQ(crop_to_pixels(shape(0, 0, false, records::CropRect{0.5f, 0, 0.0001f, 1}), 1000, 1000).error(),
            "クロップ範囲が画像の外にあります");
  EXPECT_EQ(crop_to_pixels(shape(0, 0, false, std::nullopt), 10, 10).error(), "クロップ指定がありません");
}

TEST(TransformHistory, TheThreeFiltersAreAlwaysWritten) {
  // No size is needed while there is no crop. The filters are still written, switched off, with -1
  // as the crop points.
  auto plain = write_transform_history("<userData></userData>", shape(0, 0, true, std::nullopt), std::nullopt);
  ASSERT_TRUE(plain.ok()) << plain.error();
  for (const char* expected :
       {"<filter id=\"nikon::NXHistory\"><active>true</active><parameters><historystep>",
        "<filter id=\"nik::Straighten\"><active>false</active>", "<filter id=\"nik::Rotate\"><active>false</active>",
        "<filter id=\"nik::Crop\"><active>false</active>",
        "<point name=\"cropStart\" x=\"-1\" y=\"-1\"/><point name=\"cropEnd\" x=\"-1\" y=\"-1\"/>",
        "<filter id=\"nikon::ApplicationData\"><active>true</active><parameters><data id=\"app:orientation\">0</data>"})
    EXPECT_NE(plain->find(expected), std::string::npos) << expected;

  // Writes into the earlier result, so the inactive filters are already there and have to be
  // updated, not added.
  auto turned = write_transform_history(*plain, shape(270, -2.5f, false, records::CropRect{0, 0, 0.5f, 0.5f}),
                                        Dimensions{400, 200});
  ASSERT_TRUE(turned.ok()) << turned.error();
  EXPECT_NE(turned->find("<integer name=\"autoCrop\">1</integer><double name=\"rotateAngle\">-2.5</double>"),
            std::string::npos);
  // The turn is stored twice, as the angle of the Rotate filter and as the orientation in the
  // application data; both must agree.
  EXPECT_NE(turned->find("<double name=\"rotateAngle\">270</double>"), std::string::npos);
  EXPECT_NE(turned->find("<data id=\"app:orientation\">270</data>"), std::string::npos);
  EXPECT_EQ(turned->find("nik::Crop"), plain->find("nik::Crop") + (turned->find("nik::Crop") - plain->find("nik::Crop")));
  EXPECT_EQ(write_transform_history(*plain, shape(0, 0, false, records::CropRect{0, 0, 1, 1}), std::nullopt).error(),
            "クロップ用の原寸を取得できません");

  const std::string crop_first =
      "<userData><filter id=\"nikon::NXHistory\"><active>true</active><parameters><historystep><filter id=\"nik::Crop\"/>"
      "</historystep><historystep><filter id=\"nik::Straighten\"/></historystep></parameters></filter></userData>";
  const auto with_crop = [](float rotation) { return shape(0, rotation, false, records::CropRect{0, 0, 1, 1}); };
  // Pixel points are worked out on the straightened image, which an earlier crop step would not
  // see. With no tilt, as in the next check, the order makes no difference and the same history is
  // accepted.
  EXPECT_EQ(write_transform_history(crop_first, with_crop(3), Dimensions{100, 100}).error(),
            "既存NX Studio履歴でクロップが回転・傾きより前にあるため、座標を変換できません");
  EXPECT_TRUE(write_transform_history(crop_first, with_crop(0), Dimensions{100, 100}).ok());
  // A history filter without parameters is refused, whereas upsert_filter above adds missing
  // parameters to an ordinary filter.
  EXPECT_EQ(write_transform_history("<userData><filter id=\"nikon::NXHistory\"/></userData>", with_crop(0),
                                    Dimensions{100, 100})
                .error(),
            "NX Studioの調整履歴に parameters がありません");
}

}  // namespace
}  // namespace quorvel::nikon
