/*
 * Checks the three stages of a sidecar record as JSON text: a strict reader that fills absent
 * members with defaults, a normaliser that brings values into range, and a writer with a fixed
 * member order. The stages are kept apart: the reader accepts version 7 and the writer puts out an
 * orientation of -90 as given, while normalisation turns them into 2 and 270. The tests build
 * their own records and share only the read helper and the expected default text. The writer test
 * closes the circle by reading compact text back into an equal record.
 */
#include "records/sidecar.h"

#include <gtest/gtest.h>

namespace quorvel::records {
namespace {

Result<Sidecar> read(std::string_view text) { return sidecar_from_text(text); }

// Absent values are not all treated alike here: label and crop are written as null, while an unset
// nikon is left out of develop altogether.
constexpr const char* kDefaultCompact =
    R"({"rating":0,"label":null,"selectionStatus":"","develop":{"exposure":0.0,"contrast":0.0,"highlights":0.0,)"
    R"("shadows":0.0,"saturation":0.0,"highlightProtection":0.0,"toneProfile":"standard"},"transform":{"rotation":0.0,)"
    R"("orientationRotation":0,"crop":null,"fillRotation":true},"version":2})";

TEST(SidecarReader, ObjectAndArrayForms) {
  auto empty = read("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, Sidecar{});
  EXPECT_EQ(write_sidecar_json(*empty), kDefaultCompact);

  // Array elements fill the members in writing order: rating, label, selection status. Members
  // past the end of the array keep their defaults, here develop and version.
  auto short_array = read(R"([3, "red", "picked"])");
  ASSERT_TRUE(short_array.ok()) << short_array.error();
  EXPECT_EQ(short_array->rating, 3);
  EXPECT_EQ(short_array->label, "red");
  EXPECT_EQ(short_array->selection_status, "picked");
  EXPECT_EQ(short_array->develop, Develop{});
  EXPECT_EQ(short_array->version, 2u);

  // Objects and arrays can be mixed at each level. The first element of the develop array is the
  // nikon object, so the exposure of 1 belongs to nikon and 0.5 is develop's own. The transform
  // array gives rotation 10, orientation 90 and a crop whose fourth number is the height.
  auto nested = read(R"({"develop":[{"exposure":1,"whiteBalance":256},0.5],"transform":[10,90,[0.1,0.2,0.3,0.4]],)"
                     R"("unknown":{"deep":[1,2]},"version":7})");
  ASSERT_TRUE(nested.ok()) << nested.error();
  EXPECT_EQ(nested->develop.nikon->white_balance, 256u);
  // The nikon object above has no pictureControl, and its default is 1, not 0.
  EXPECT_EQ(nested->develop.nikon->picture_control, 1u);
  EXPECT_FLOAT_EQ(nested->develop.exposure, 0.5f);
  EXPECT_EQ(nested->transform.orientation_rotation, 90);
  EXPECT_FLOAT_EQ(nested->transform.crop->height, 0.4f);
  EXPECT_EQ(nested->version, 7u);  // read as given; normalisation makes it 2

  // The snake-case spelling is an alias of selectionStatus. A record holding both is refused as a
  // duplicate in the next test.
  auto alias = read(R"({"selection_status":"rejected"})");
  ASSERT_TRUE(alias.ok());
  EXPECT_EQ(alias->selection_status, "rejected");
}

TEST(SidecarReader, RefusedRecords) {
  struct Case { const char* text; const char* error; };
  // Messages are compared in full, so their wording is part of what is fixed here. The first array
  // has seven elements for six members. 3.0 is refused for an integer although its value is whole,
  // null is accepted for label but not for the other strings or structs, and a crop object needs
  // all four members although the outer objects may leave theirs out.
  const Case cases[] = {
      {R"([1,null,"",{},{},2,0])", "invalid length 7, expected fewer elements in array"},
      {R"({"rating":1,"rating":2})", "duplicate field `rating`"},
      {R"({"selectionStatus":"a","selection_status":"b"})", "duplicate field `selection_status`"},
      {R"({"develop":{"exposure":1,"exposure":2}})", "duplicate field `exposure`"},
      {R"({"rating":3.0})", "invalid type: floating point `3.0`, expected u8"},
      {R"({"rating":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"rating":256})", "invalid value: integer `256`, expected u8"},
      {R"({"transform":{"orientationRotation":1.5}})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"develop":{"nikon":{"whiteBalance":-2}}})", "invalid value: integer `-2`, expected u32"},
      {R"({"label":3})", "invalid type: integer `3`, expected a string"},
      {R"({"selectionStatus":null})", "invalid type: null, expected a string"},
      {R"({"develop":{"toneProfile":null}})", "invalid type: null, expected a string"},
      {R"({"develop":null})", "invalid type: null, expected struct Develop"},
      {R"({"transform":"x"})", "invalid type: string \"x\", expected struct Transform"},
      {R"({"transform":{"fillRotation":1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"transform":{"crop":[0.1,0.2,0.3]}})", "invalid length 3, expected struct CropRect with 4 elements"},
      {R"({"transform":{"crop":{"x":0.1,"y":0.2,"width":0.3}}})", "missing field `height`"},
      {R"({"develop":{"nikon":"as shot"}})", "invalid type: string \"as shot\", expected struct NikonDevelop"},
      {R"("record")", "invalid type: string \"record\", expected struct Sidecar"},
      {R"(5)", "invalid type: integer `5`, expected struct Sidecar"},
  };
  for (const auto& c : cases) {
    auto record = read(c.text);
    ASSERT_FALSE(record.ok()) << c.text;
    EXPECT_EQ(record.error(), c.error) << c.text;
  }
  // Text after the complete object is an error that names its line, while blanks, tabs and line
  // feeds around the object are accepted.
  auto trailing = read(R"({} x)");
  ASSERT_FALSE(trailing.ok());
  EXPECT_NE(trailing.error().find("line 1"), std::string::npos) << trailing.error();
  EXPECT_TRUE(read("  {}\n\t ").ok());
  EXPECT_TRUE(read(R"({"develop":{"exposure":2}})").ok());  // an integer is a fine float
}

TEST(SidecarNormalization, RangesAndIdempotence) {
  // One record mixes values that must change with values that must pass. -20 shows both: it is
  // kept for saturation but becomes 0 for highlight protection.
  Sidecar r;
  r.rating = 9;
  r.label = "Red";
  r.selection_status = "whatever";
  r.develop.nikon = NikonDevelop{std::numeric_limits<float>::infinity(), 2, 0, 9, 0};
  r.develop.exposure = -7;
  r.develop.contrast = 150;
  r.develop.saturation = -20;
  r.develop.highlight_protection = -20;
  r.develop.tone_profile = "Vivid";
  r.transform.rotation = 60;
  r.transform.orientation_rotation = -450;
  // x and width may not reach past 1, so the width of 0.5 is cut to the 0.03 left after 0.97. That
  // limit wins over the minimum of 0.05, which lifts the height from 0.01.
  r.transform.crop = CropRect{0.97f, 0, 0.5f, 0.01f};
  r.transform.fill_rotation = false;
  r.version = 9;
  const Sidecar n = normalize_sidecar(r);
  EXPECT_EQ(n.rating, 5);
  // Labels are matched by exact case, so "Red" is dropped, while the selection status is free text
  // and is kept.
  EXPECT_EQ(n.label, std::nullopt);
  EXPECT_EQ(n.selection_status, "whatever");
  // The infinite exposure becomes 0, and the four settings 2, 0, 9 and 0 each fall back to 1.
  EXPECT_EQ(n.develop.nikon, (NikonDevelop{0, 1, 1, 1, 1}));
  EXPECT_EQ(n.develop.exposure, -5);
  EXPECT_EQ(n.develop.contrast, 100);
  EXPECT_EQ(n.develop.saturation, -20);
  EXPECT_EQ(n.develop.highlight_protection, 0);
  EXPECT_EQ(n.develop.tone_profile, "standard");
  EXPECT_EQ(n.transform.rotation, 45);
  EXPECT_EQ(n.transform.orientation_rotation, 270);
  EXPECT_FLOAT_EQ(n.transform.crop->x, 0.97f);
  EXPECT_NEAR(n.transform.crop->width, 0.03f, 1e-6);
  EXPECT_FLOAT_EQ(n.transform.crop->height, 0.05f);
  EXPECT_FALSE(n.transform.fill_rotation);
  EXPECT_EQ(n.version, 2u);
  // A second pass must change nothing, so callers may normalise a record without knowing whether
  // that was already done.
  EXPECT_EQ(normalize_sidecar(n), n);

  struct Turn { std::int32_t in, out; };
  // Angles wrap into one turn and then drop to the quarter turn below, without rounding: 359 gives
  // 270 and 45 gives 0. -1 wraps to 359 and so gives 270 too. INT32_MIN leaves -128 after whole
  // turns, which wraps to 232 and gives 180; it also has no positive counterpart in 32 bits, so
  // negating it would overflow.
  for (auto t : {Turn{-90, 270}, Turn{45, 0}, Turn{359, 270}, Turn{450, 90}, Turn{180, 180}, Turn{-1, 270},
                 Turn{INT32_MIN, 180}}) {
    Sidecar s;
    s.transform.orientation_rotation = t.in;
    EXPECT_EQ(normalize_sidecar(s).transform.orientation_rotation, t.out) << t.in;
  }
  Sidecar edge;
  // The origin is clamped first and the size then to what remains: x 1.5 becomes 1 and leaves
  // width 0, y -1 becomes 0 and leaves height 1.
  edge.transform.crop = CropRect{1.5f, -1, 2, 2};
  auto crop = *normalize_sidecar(edge).transform.crop;
  EXPECT_EQ(crop.x, 1);
  EXPECT_EQ(crop.width, 0);
  EXPECT_EQ(crop.y, 0);
  EXPECT_EQ(crop.height, 1);
  for (const char* label : {"red", "yellow", "green", "blue", "purple"}) {
    Sidecar s;
    s.label = label;
    EXPECT_EQ(normalize_sidecar(s).label, label);
  }
}

TEST(SidecarWriter, FloatTextsAndMemberOrder) {
  Sidecar r;
  r.rating = 4;
  r.label = "blue";
  r.selection_status = "picked \"x\"";
  r.develop.nikon = NikonDevelop{0.1f, 512, 3, 0, 7};
  // Floats are written as the shortest text that reads back as the same float: 0.1 and not its
  // longer double expansion, and 0.33333334 for a third. Whole values keep a ".0", and 1e20 and
  // 1e-7 use an exponent while 0.000001 does not. Nothing is clamped on the way out.
  r.develop.exposure = 0.1f;
  r.develop.contrast = 2;
  r.develop.highlights = -33.3f;
  r.develop.shadows = 1e20f;
  r.develop.saturation = 1e-7f;
  r.develop.highlight_protection = 0.000001f;
  r.transform.rotation = -0.5f;
  r.transform.orientation_rotation = -90;
  r.transform.crop = CropRect{0.25f, 0.1f, 0.5f, 1.0f / 3};
  EXPECT_EQ(write_nikon_develop_json(*r.develop.nikon),
            R"({"exposure":0.1,"whiteBalance":512,"pictureControl":3,"noiseReduction":0,"activeDLighting":7})");
  EXPECT_EQ(write_develop_json(r.develop),
            R"({"nikon":{"exposure":0.1,"whiteBalance":512,"pictureControl":3,"noiseReduction":0,"activeDLighting":7},)"
            R"("exposure":0.1,"contrast":2.0,"highlights":-33.3,"shadows":1e20,"saturation":1e-7,)"
            R"("highlightProtection":0.000001,"toneProfile":"standard"})");
  EXPECT_EQ(write_transform_json(r.transform),
            R"({"rotation":-0.5,"orientationRotation":-90,"crop":{"x":0.25,"y":0.1,"width":0.5,"height":0.33333334},)"
            R"("fillRotation":true})");
  const std::string compact = write_sidecar_json(r);
  EXPECT_EQ(compact.find(' ', 0), compact.find("picked") + 6);  // the only space is inside the text
  EXPECT_NE(compact.find(R"("selectionStatus":"picked \"x\"")"), std::string::npos);
  // 10 and 12 are the lengths of the quoted keys with their colons, so the nested writer's text
  // must follow its key directly.
  EXPECT_EQ(compact.find(write_develop_json(r.develop)), compact.find("\"develop\":") + 10);
  EXPECT_EQ(compact.find(write_transform_json(r.transform)), compact.find("\"transform\":") + 12);
  auto back = sidecar_from_text(compact);
  ASSERT_TRUE(back.ok());
  // Exact equality is possible because the shortest float text loses no bits.
  EXPECT_EQ(*back, r);

  const std::string pretty = write_sidecar_pretty_json(normalize_sidecar(Sidecar{}));
  EXPECT_EQ(pretty,
            "{\n"
            "  \"rating\": 0,\n"
            "  \"label\": null,\n"
            "  \"selectionStatus\": \"\",\n"
            "  \"develop\": {\n"
            "    \"exposure\": 0.0,\n"
            "    \"contrast\": 0.0,\n"
            "    \"highlights\": 0.0,\n"
            "    \"shadows\": 0.0,\n"
            "    \"saturation\": 0.0,\n"
            "    \"highlightProtection\": 0.0,\n"
            "    \"toneProfile\": \"standard\"\n"
            "  },\n"
            "  \"transform\": {\n"
            "    \"rotation\": 0.0,\n"
            "    \"orientationRotation\": 0,\n"
            "    \"crop\": null,\n"
            "    \"fillRotation\": true\n"
            "  },\n"
            "  \"version\": 2\n"
            "}");
}

}  // namespace
}  // namespace quorvel::records
