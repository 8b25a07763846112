#include "browser/taken_at_cache_file.h"

#include <cstdint>
#include <optional>

#include "core/json.h"

namespace quorvel::browser {

namespace {

using Document = nlohmann::json;

// Follows the parser's events through the expected shape: the top object, an
// entry, its stamp, the stamp's modified pair. Any member outside the shape is
// skipped whole; a value of the wrong type where the shape has a place stops
// the parse.
class EntryReader : public nlohmann::json_sax<Document> {
 public:
  explicit EntryReader(const std::function<void(std::string, CachedTimestamp)>& take) : take_(take) {}

  bool null() override { return scalar(Value::null, 0, 0); }
  bool boolean(bool) override { return scalar(Value::other, 0, 0); }
  bool number_integer(number_integer_t v) override {
    return v >= 0 ? scalar(Value::unsigned_number, static_cast<std::uint64_t>(v), v)
                  : scalar(Value::signed_number, 0, v);
  }
  bool number_unsigned(number_unsigned_t v) override {
    return v <= static_cast<std::uint64_t>(INT64_MAX) ? scalar(Value::unsigned_number, v, static_cast<std::int64_t>(v))
                                                      : scalar(Value::large_unsigned, v, 0);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Value::other, 0, 0); }
  bool string(string_t&) override { return scalar(Value::other, 0, 0); }
  bool binary(binary_t&) override { return scalar(Value::other, 0, 0); }

  bool start_object(std::size_t) override {
    if (skipping_ > 0 || place_ == Place::ignored) return skip_in();
    switch (level_) {
      case Level::outside: level_ = Level::top; return true;
      case Level::top: level_ = Level::entry; entry_ = {}; has_stamp_ = false; has_size_ = false; return true;
      case Level::entry:
        if (place_ != Place::stamp) return false;
        level_ = Level::stamp;
        has_stamp_ = true;
        has_size_ = false;
        entry_.stamp = {};
        return true;
      default: return false;
    }
  }
  bool end_object() override {
    if (skipping_ > 0) return skip_out();
    switch (level_) {
      case Level::top: level_ = Level::done; return true;
      case Level::entry:
        if (!has_stamp_ || !has_size_) return false;
        take_(std::move(path_), std::move(entry_));
        level_ = Level::top;
        return true;
      case Level::stamp: level_ = Level::entry; place_ = Place::none; return true;
      default: return false;
    }
  }
  bool start_array(std::size_t) override {
    if (skipping_ > 0 || place_ == Place::ignored) return skip_in();
    if (level_ != Level::stamp || place_ != Place::modified) return false;
    level_ = Level::modified;
    pair_count_ = 0;
    return true;
  }
  bool end_array() override {
    if (skipping_ > 0) return skip_out();
    if (level_ != Level::modified || pair_count_ != 2 || pair_[1] > UINT32_MAX) return false;
    entry_.stamp.modified = {{pair_[0], static_cast<std::uint32_t>(pair_[1])}};
    level_ = Level::stamp;
    place_ = Place::none;
    return true;
  }
  bool key(string_t& name) override {
    if (skipping_ > 0) return true;
    switch (level_) {
      case Level::top: path_ = std::move(name); return true;
      case Level::entry:
        place_ = name == "stamp" ? Place::stamp : name == "taken_at" ? Place::taken_at : Place::ignored;
        return true;
      case Level::stamp:
        place_ = name == "size" ? Place::size : name == "modified" ? Place::modified : Place::ignored;
        return true;
      default: return false;
    }
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool complete() const { return level_ == Level::done; }

 private:
  enum class Level { outside, top, entry, stamp, modified, done };
  enum class Place { none, stamp, taken_at, size, modified, ignored };
  enum class Value { null, unsigned_number, large_unsigned, signed_number, other };

  bool skip_in() {
    ++skipping_;
    return true;
  }
  bool skip_out() {
    if (--skipping_ == 0) place_ = Place::none;
    return true;
  }

  bool scalar(Value kind, std::uint64_t as_unsigned, std::int64_t as_signed) {
    if (skipping_ > 0) return true;
    if (place_ == Place::ignored) {
      place_ = Place::none;
      return true;
    }
    if (level_ == Level::modified) {
      if (kind != Value::unsigned_number && kind != Value::large_unsigned) return false;
      if (pair_count_ < 2) pair_[pair_count_] = as_unsigned;
      ++pair_count_;
      return true;
    }
    const Place place = place_;
    place_ = Place::none;
    if (level_ == Level::entry && place == Place::taken_at) {
      if (kind == Value::null) entry_.taken_at.reset();
      else if (kind == Value::unsigned_number || kind == Value::signed_number) entry_.taken_at = as_signed;
      else return false;
      return true;
    }
    if (level_ == Level::stamp && place == Place::size) {
      if (kind != Value::unsigned_number && kind != Value::large_unsigned) return false;
      entry_.stamp.size = as_unsigned;
      has_size_ = true;
      return true;
    }
    if (level_ == Level::stamp && place == Place::modified) {
      if (kind != Value::null) return false;
      entry_.stamp.modified.reset();
      return true;
    }
    return false;  // a scalar where an object belongs
  }

  const std::function<void(std::string, CachedTimestamp)>& take_;
  Level level_ = Level::outside;
  Place place_ = Place::none;
  int skipping_ = 0;
  std::string path_;
  CachedTimestamp entry_;
  bool has_stamp_ = false;
  bool has_size_ = false;
  std::uint64_t pair_[2] = {0, 0};
  int pair_count_ = 0;
};

Json entry_json(const CachedTimestamp& entry) {
  Json stamp = Json::object();
  stamp["size"] = entry.stamp.size;
  stamp["modified"] =
      entry.stamp.modified ? Json::array({entry.stamp.modified->first, entry.stamp.modified->second}) : Json();
  Json out = Json::object();
  out["stamp"] = std::move(stamp);
  out["taken_at"] = entry.taken_at ? Json(*entry.taken_at) : Json();
  return out;
}

}  // namespace

bool read_taken_at_entries(std::string_view text,
                           const std::function<void(std::string path, CachedTimestamp entry)>& take) {
  EntryReader reader(take);
  const bool parsed = Document::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                          /*strict=*/true);
  return parsed && reader.complete();
}

std::string taken_at_entries_text(const TakenAtEntries& entries) {
  std::string text = "{";
  for (const auto& [path, entry] : entries) {
    if (text.size() > 1) text.push_back(',');
    text += to_json_text(Json(path));
    text.push_back(':');
    text += to_json_text(entry_json(entry));
  }
  text.push_back('}');
  return text;
}

}  // namespace quorvel::browser
