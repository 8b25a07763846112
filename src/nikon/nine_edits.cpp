/*
 * Rewrites the develop XML inside an NKSC text so that it matches a record. A scan first pulls the
 * XML out of its property; the Nikon settings and then the transform are applied as successive
 * edits, each taking the text the previous one returned; the result goes back into the NKSC
 * through a list of target properties. Settings that cannot be converted add a warning and do not
 * stop the merge, while malformed input or a failed edit ends it with an error. When the record
 * asks for nothing and the file has nothing to reset, the NKSC is returned byte for byte.
 */
#include "nikon/nine_edits.h"

#include <cmath>
#include <cstring>

#include "nikon/base64.h"
#include "nikon/develop_xml.h"
#include "nikon/float_text.h"
#include "nikon/nksc_packet.h"
#include "nikon/picture_control.h"
#include "nikon/transform_history.h"
#include "nikon/xml_scan.h"

namespace quorvel::nikon {
namespace {

constexpr const char* kEmptyDevelopXml = "<userData></userData>";
constexpr std::uint32_t kAutoWhiteBalance = 4096;

// Takes the decoded text of the single NineEdits element during a scan. open_ holds one flag for
// each element still open, true for NineEdits, so an end tag is matched by nesting and its name
// need not be resolved again. develop_xml stays empty when the property is absent, which is not an
// error here.
class NineEditsFinder : public xml::Handler {
 public:
  explicit NineEditsFinder(std::string_view text) : text_(text) {}
  std::optional<std::string> develop_xml;

  Status on_start(const xml::Tag& tag) override {
    // The tag's own attributes are pushed before its name is resolved, because a namespace
    // declared on an element also applies to that element. An empty tag gets no matching on_end,
    // so its scope is popped at once and it never enters open_.
    scope_.push(tag.attributes);
    const bool nine = is_nine_edits(tag.name);
    if (tag.empty) scope_.pop();
    if (!nine) {
      if (!tag.empty) open_.push_back(false);
      return {};
    }
    if (tag.empty) return fail("NKSCのNineEditsが空です");
    // start_ catches a NineEdits nested in an open one, and develop_xml catches a second one after
    // the first has closed.
    if (start_ || develop_xml) return fail("NKSCにNineEditsが複数あります");
    start_ = tag.end;
    open_.push_back(true);
    return {};
  }
  Status on_end(const xml::EndTag& tag) override {
    const bool nine = !open_.empty() && open_.back();
    if (!open_.empty()) open_.pop_back();
    scope_.pop();
    if (!nine) return {};
    if (!start_) return fail("NKSCのNineEditsが不正です");
    // The develop XML is stored as escaped character data, so its references must be decoded
    // before it can be parsed as XML itself.
    auto decoded = xml::decode_references(text_.substr(*start_, tag.start - *start_));
    if (!decoded) return fail(kNkscParsePrefix + decoded.error());
    develop_xml = std::move(*decoded);
    start_.reset();
    return {};
  }

 private:
  bool is_nine_edits(std::string_view name) const {
    return xml::NamespaceScope::local_name(name) == "NineEdits" && scope_.resolve(name, true) == kNineNamespace;
  }
  std::string_view text_;
  xml::NamespaceScope scope_;
  std::vector<bool> open_;
  std::optional<std::size_t> start_;
};

// The caller must keep at + size within the block; nothing here checks it. Copying bytes also
// allows offsets that are not aligned for the type, such as the double at 29.
void put_le(std::string& block, std::size_t at, const void* value, std::size_t size) {
  std::memcpy(block.data() + at, value, size);  // the build's targets are little-endian
}

std::optional<std::uint32_t> preset_temperature(std::uint32_t code) {
  switch (code) {
    case 256: return 3000;
    case 512: return 5200;
    case 513: return 8000;
    case 514: return 6000;
    case 1280: return 5400;
    default: return std::nullopt;
  }
}

bool has_nikon_filter(const std::vector<DevelopElement>& elements) {
  for (const DevelopElement& e : elements) {
    // Index 0 is the root, so only its direct children pass. The root itself has no parent, which
    // also compares unequal to 0.
    if (e.parent != 0u || e.name != "filter") continue;
    const std::string* id = first_attribute(e, "id");
    if (id && (*id == "nikon::WhiteBalance" || *id == "nikon::PictureControl" || *id == "nikon::NoiseReduction" ||
               *id == "nikon::ExposureSettings"))
      return true;
  }
  return false;
}

// Applies one group of settings after another to the XML. For white balance, Picture Control and
// noise reduction the value 1 removes what the XML holds, while a choice that ends in a warning
// leaves the existing filter untouched.
Result<std::string> write_nikon_settings(std::string xml, const records::NikonDevelop& n,
                                         const std::optional<AutoWhiteBalance>& auto_wb,
                                         std::vector<std::string>& warnings) {
  xml = QV_TRY(upsert_filter(xml, "nikon::ExposureSettings",
                             {boolean_element("ApplyGain", n.exposure != 0),
                              text_element("Gain", escape_text(plain_float_text(n.exposure)))}));

  if (n.white_balance == 1) {
    xml = QV_TRY(remove_filter(xml, "nikon::WhiteBalance"));
  } else if (n.white_balance == kAutoWhiteBalance && !auto_wb) {
    warnings.push_back("ホワイトバランス：自動（NX Studio形式への変換を未確認）");
  } else {
    std::string block;
    if (n.white_balance == kAutoWhiteBalance) {
      // The range check comes before the block is built: the temperature is also stored in 16 bits
      // there, and 50000 still fits below 65535. The finite check is needed because a NaN tint
      // would pass the comparison with 12.
      if (auto_wb->color_temperature < 1 || auto_wb->color_temperature > 50000 || !std::isfinite(auto_wb->tint) ||
          std::fabs(auto_wb->tint) > 12)
        return fail("自動WBの計算結果が不正です");
      block = white_balance_block(kAutoWhiteBalance, auto_wb->color_temperature, auto_wb->tint);
    } else if (auto temperature = preset_temperature(n.white_balance)) {
      block = white_balance_block(n.white_balance, *temperature, std::nullopt);
    }
    // A code without a known temperature leaves the block empty, and the filter already in the XML
    // then stays as it is.
    if (!block.empty())
      xml = QV_TRY(upsert_filter(xml, "nikon::WhiteBalance",
                                 {typed_parameter("integer", "version", 9), binary_parameter(base64_encode(block))}));
  }

  if (n.picture_control == 1) {
    xml = QV_TRY(remove_filter(xml, "nikon::PictureControl"));
  } else if (auto preset = picture_control_preset(n.picture_control)) {
    // The data is escaped for the XML, but ExportDataSize below gives the length before escaping,
    // so a character that escaping lengthens still counts at its original size.
    const std::string data = escape_text(preset->data);
    xml = QV_TRY(upsert_filter(
        xml, "nikon::PictureControl",
        {{"Export", std::nullopt,
          "<Export><ExportData>" + data + "</ExportData><ExportDataSize>" + std::to_string(preset->data.size()) +
              "</ExportDataSize></Export>"},
         signed_element("SelectedPictureControl", 0), signed_element("AutoContrast", 255),
         signed_element("AutoSaturation", 255), signed_element("SelectedPictureControlVersion2", 0),
         unsigned_element("SavedPicConProcess", preset->saved_pic_con_process),
         unsigned_element("PictureControl", preset->picture_control)}));
  } else {
    warnings.push_back("Picture Control " + std::to_string(n.picture_control) +
                       "（このプリセットのNX Studio形式への変換を未確認）");
  }

  if (n.noise_reduction == 1) {
    xml = QV_TRY(remove_noise_reduction(xml));
  } else {
    // 4 is written as 1, and other values pass unchanged: 2 stays 2 and 3 stays 3. The same number
    // goes into the filter and into ColorIntensity1 below, so the two agree.
    const std::uint32_t k = n.noise_reduction == 4 ? 1 : n.noise_reduction;
    xml = QV_TRY(upsert_filter(xml, "nikon::NoiseReduction",
                               {typed_parameter("integer", "NoiseReduction.version", 13),
                                typed_parameter("integer", "NoiseReduction.enableNoiseReduction", 1),
                                typed_parameter("integer", "NoiseReduction.enableColorNoiseReduction", 1),
                                typed_parameter("integer", "NoiseReduction.cbMethod", 3), noise_intensity(k),
                                typed_parameter("integer", "NoiseReduction.nrtype", 0),
                                typed_parameter("integer", "NoiseReduction.chkEdge", 0),
                                typed_parameter("integer", "NoiseReduction.chkSpike", 0),
                                typed_parameter("integer", "NoiseReduction.moire", 0),
                                typed_parameter("integer", "NoiseReduction.endableMore", 0)}));
    const std::string p = "app:CNkvEditNoiseReduction:";
    xml = QV_TRY(upsert_filter(xml, "nikon::ApplicationData",
                               {data_item(p + "State", "1"), data_item(p + "ColorIntensity1", std::to_string(k)),
                                data_item(p + "ColorMethod", "8"), data_item(p + "ColorMode", "0"),
                                data_item(p + "ColorCheck", "true"), data_item(p + "ColorCheck:Enable", "true"),
                                data_item(p + "EdgeCheck", "false"), data_item(p + "AstroCheck", "false"),
                                data_item(p + "PixelShiftCheck", "false")}));
  }

  // Values up to 2 give 0 and higher ones drop by one, so 3 gives 2 and 4 gives 3. Since 1 and 2
  // both end as 0 here, the State item below tells them apart: "2" for 1, "1" for the rest.
  const std::uint32_t j = n.active_d_lighting <= 2 ? 0 : n.active_d_lighting - 1;
  xml = QV_TRY(upsert_filter(xml, "nikon::ExposureSettings",
                             {boolean_element("ApplyActiveDLightingFilter", true),
                              unsigned_element("ActiveDLightingFilter", j)}));
  return upsert_filter(xml, "nikon::ApplicationData",
                       {data_item("app:CNkvEditActiveDLighting:State", n.active_d_lighting == 1 ? "2" : "1"),
                        data_item("app:CNkvEditActiveDLighting:Type", std::to_string(j))});
}

bool generic_develop_changed(const records::Develop& d) {
  return d.exposure != 0 || d.contrast != 0 || d.highlights != 0 || d.shadows != 0 || d.saturation != 0 ||
         d.highlight_protection != 0 || d.tone_profile != "standard";
}

}  // namespace

// Starts from zero bytes and fills fixed offsets, so whatever is not written stays zero. The
// presence of a tint, not the code, selects the automatic form. Code 1280 at 5400 without a tint
// stores mode 3, code 1280 and 5400 at offset 24. Code 4096 at 5000 with a tint stores mode 4,
// code 512, 5000 at 24 and again in the last two bytes, and the tint at 41.
std::string white_balance_block(std::uint32_t code, std::uint32_t temperature, std::optional<double> tint) {
  std::string block(57, '\0');
  const double one = 1.0;
  const bool automatic = tint.has_value();
  const std::uint32_t mode = automatic ? 4 : 3, stored_code = automatic ? 512 : code;
  put_le(block, 0, &one, 8);
  put_le(block, 8, &one, 8);
  put_le(block, 16, &mode, 4);
  put_le(block, 20, &stored_code, 4);
  put_le(block, 24, &temperature, 4);
  put_le(block, 29, &one, 8);
  if (automatic) {
    put_le(block, 41, &*tint, 8);
    block[52] = '\x02';
    const std::uint16_t short_temperature = static_cast<std::uint16_t>(temperature);
    put_le(block, 55, &short_temperature, 2);
  }
  return block;
}

Result<NineEditsMerge> nksc_merge_nine_edits(std::string_view nksc, const records::Sidecar& record,
                                             const std::optional<Dimensions>& size,
                                             const std::optional<AutoWhiteBalance>& auto_white_balance) {
  NineEditsFinder finder(nksc);
  if (auto error = xml::scan(nksc, finder)) return nksc_scan_failure(*error);
  const bool had_nine_edits = finder.develop_xml.has_value();
  // A file without the property starts from an empty root, so the edits below need no separate
  // case for it.
  const std::string original = finder.develop_xml.value_or(kEmptyDevelopXml);

  const auto elements = QV_TRY(parse_develop_xml(original));
  if (elements[0].name != "userData") return fail("NX Studioの現像XMLに userData がありません");

  NineEditsMerge merge;
  std::string xml = original;
  const records::Develop& develop = record.develop;
  // A record without Nikon settings still goes through the writer when the XML has one of the
  // Nikon filters; default settings then replace the values found there.
  if (develop.nikon || has_nikon_filter(elements))
    xml = QV_TRY(write_nikon_settings(xml, develop.nikon.value_or(records::NikonDevelop{}), auto_white_balance,
                                      merge.warnings));

  const records::Transform& t = record.transform;
  const bool within_range = std::fabs(t.rotation) <= 10;
  // The limit is inclusive: 10 and -10 are converted, 10.5 is not. Beyond it the turn and crop are
  // left out as well, and the transform history in the XML stays as it was.
  if (!within_range)
    merge.warnings.push_back("クロップ・傾き・回転：傾きがNX Studioの範囲（±10度）を超えているため変換しません");
  else
    xml = QV_TRY(write_transform_history(xml, t, size));

  if (generic_develop_changed(develop))
    merge.warnings.push_back("通常画像向けの現像設定（Nikon RAWの現像値とは別のため変換しません）");
  if (!record.selection_status.empty() && record.selection_status != "none")
    merge.warnings.push_back("採用・除外（NX Studioに対応する項目がありません）");

  // Searches the original text, because the edits above may already have put these ids into xml.
  // NXHistory is looked for too, so a file that carries only transform edits can also be reset.
  auto mentions_nikon_data = [&] {
    for (const char* id : {"nikon::NXHistory", "nikon::ExposureSettings", "nikon::WhiteBalance",
                           "nikon::PictureControl", "nikon::NoiseReduction"})
      if (original.find(id) != std::string::npos) return true;
    return false;
  };
  // With nothing to write, the edited xml is dropped and the input is returned, but warnings
  // gathered so far are kept. A file whose develop XML names Nikon data goes on even for a neutral
  // record, so that its old edits are reset.
  if (!develop.nikon && t.rotation == 0 && t.orientation_rotation == 0 && !t.crop &&
      (!had_nine_edits || !mentions_nikon_data())) {
    merge.nksc = std::string(nksc);
    return merge;
  }

  std::vector<PacketTarget> targets = {{kNineNamespace, "NineEdits", "nine", xml}};
  // These two accompany a newly added NineEdits; a file that already has the property keeps its
  // own.
  if (!had_nine_edits) {
    targets.push_back({kNineNamespace, "about", "nine", std::string("nine-tags")});
    targets.push_back({kNineNamespace, "version", "nine", std::string("2.0.0")});
  }
  if (within_range) targets.push_back({kNineNamespace, "Trim", "nine", std::string("/////////////////////w==")});
  merge.nksc = QV_TRY(xml_locate_targets(nksc, targets));
  return merge;
}

}  // namespace quorvel::nikon
