#include "browser/exif_index.h"

#include "container/exif_tags.h"

namespace quorvel::browser {

namespace {

using namespace pipeline::exif_tag;

bool is_blank(const std::string& element) {
  for (char c : element)
    if (c != '\0' && c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') return false;
  return true;
}

bool drops_blank_elements(std::uint16_t tag, ExifDirectory directory) {
  return (directory == ExifDirectory::ifd0 && (tag == kMake || tag == kModel)) ||
         (directory == ExifDirectory::exif && tag == kLensModel);
}

}  // namespace

std::string exif_text_field(const ExifFields& fields, std::uint16_t tag, ExifDirectory directory) {
  const ExifValue* value = fields.find(tag, directory);
  if (!value) return "";
  if (value->type == pipeline::kAscii && drops_blank_elements(tag, directory)) {
    std::vector<std::string> kept;
    for (auto& element : ascii_elements(value->bytes))
      if (!is_blank(element)) kept.push_back(std::move(element));
    return ascii_elements_text(kept);
  }
  if (tag == kLensSpecification && directory == ExifDirectory::exif)
    return value_text(*value, ValueRule::lens_specification);
  if (const ExifDetail* detail = find_detail(tag, directory)) return detail_text(*value, *detail);
  return value_text(*value, ValueRule::plain);
}

ExifSummary summarize_exif(const ExifFields& fields) {
  ExifSummary s;
  std::string make = exif_text_field(fields, kMake, ExifDirectory::ifd0);
  std::string model = exif_text_field(fields, kModel, ExifDirectory::ifd0);
  s.camera = make.empty() ? model : model.empty() ? make : make + " " + model;
  s.lens = exif_text_field(fields, kLensModel, ExifDirectory::exif);
  if (s.lens.empty()) s.lens = exif_text_field(fields, kLensSpecification, ExifDirectory::exif);
  s.focal_length = exif_text_field(fields, kFocalLength, ExifDirectory::exif);
  s.iso = exif_text_field(fields, kIso, ExifDirectory::exif);
  s.taken_at = exif_text_field(fields, kDateTimeOriginal, ExifDirectory::exif);
  return s;
}

Json read_exif_summary(const std::vector<std::string>& paths) {
  Json out = Json::object();
  for (const auto& path : paths) {
    auto fields = read_exif_fields(path);
    if (!fields) continue;
    ExifSummary s = summarize_exif(*fields);
    out[path] = Json{{"camera", s.camera},
                     {"lens", s.lens},
                     {"focalLength", s.focal_length},
                     {"iso", s.iso},
                     {"takenAt", s.taken_at}};
  }
  return out;
}

}  // namespace quorvel::browser
