#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/gtk/embedded_resources.h"
#include "support/temp_dir.h"

namespace quorvel::platform {
namespace {

// Every file of the front end's build output comes back byte for byte through
// the compressed table, under its key, and nothing else is in the table.
TEST(EmbeddedResources, EveryBuiltFileRoundTripsThroughTheTable) {
  namespace sfs = std::filesystem;
  ResourceTable table(front_end_files());
  std::size_t files = 0;
  for (const auto& entry : sfs::recursive_directory_iterator(QUORVEL_FRONT_END_DIR)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::string key = "/" + sfs::relative(entry.path(), QUORVEL_FRONT_END_DIR).generic_string();
    auto bytes = table.get(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, testing::read_all(entry.path().string())) << key;
    const EmbeddedFile* stored = nullptr;
    for (const auto& file : table.files())
      if (file.key == key) stored = &file;
    ASSERT_NE(stored, nullptr);
    // Stored compressed (Brotli output is never the raw bytes with a header).
    EXPECT_NE(std::string(reinterpret_cast<const char*>(stored->data), stored->size), *bytes);
  }
  EXPECT_GT(files, 0u);
  EXPECT_EQ(table.files().size(), files);
  EXPECT_TRUE(table.contains("/index.html"));
}

// A table of our own, to reach every fall-back.
struct Fixture {
  std::map<std::string, std::string> packed;
  std::vector<EmbeddedFile> files;
  Fixture(std::initializer_list<std::pair<const char*, const char*>> contents) {
    for (const auto& [key, text] : contents) {
      std::string input(text);
      std::size_t size = BrotliEncoderMaxCompressedSize(input.size()) + 16;
      std::string out(size, '\0');
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                            reinterpret_cast<const uint8_t*>(input.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
      out.resize(size);
      packed[key] = out;
    }
    for (const auto& [key, bytes] : packed)
      files.push_back({key, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  }
};

TEST(EmbeddedResources, RequestPathsResolveWithThePageFallbacks) {
  Fixture fixture{{"/index.html", "start"},
                  {"/manual/index.html", "manual"},
                  {"/about.html", "about"},
                  {"/assets/index.js", "script"},
                  {"/assets/index.css", "style"},
                  {"/assets/app-icon.png", "png"}};
  ResourceTable table(fixture.files);
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/manual/", "/manual/index.html", "text/html"},
      {"/manual", "/manual/index.html", "text/html"},
      {"/manual%2Findex.html", "/manual/index.html", "text/html"},
      {"/manual/index.html", "/manual/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/settings", "/index.html", "text/html"},
      {"/assets/missing.js", "/index.html", "text/html"},
      {"/assets/index.js", "/assets/index.js", "text/javascript"},
      {"/assets/index.css", "/assets/index.css", "text/css"},
      {"/assets/app-icon.png", "/assets/app-icon.png", "image/png"},
      {"//assets/./index.js", "/assets/index.js", "text/javascript"},
      {"/assets%2findex.js", "/assets/index.js", "text/javascript"},
      {"/%zz", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    auto served = serve_app_path(table, c.path);
    ASSERT_TRUE(served.ok()) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
    EXPECT_EQ(served->bytes, *table.get(c.key)) << c.path;
  }
}

TEST(EmbeddedResources, OnlyAMissingStartPageFails) {
  Fixture fixture{{"/assets/index.js", "script"}};
  ResourceTable table(fixture.files);
  auto served = serve_app_path(table, "/settings");
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error(), "asset not found: /settings");
  EXPECT_EQ(serve_app_path(table, "/").error(), "asset not found: index.html");
  EXPECT_FALSE(table.get("/index.html").has_value());
}

TEST(EmbeddedResources, ABrokenStreamDecompressesToNothing) {
  const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37, 0x42};
  EXPECT_FALSE(brotli_decompress(garbage, sizeof garbage).has_value());
  Fixture fixture{{"/index.html", "start page"}};
  const std::string& good = fixture.packed["/index.html"];
  auto truncated = brotli_decompress(reinterpret_cast<const unsigned char*>(good.data()), good.size() - 1);
  EXPECT_FALSE(truncated.has_value());
}

TEST(EmbeddedResources, ConfigurationIsCompiledIn) {
  ResourceTable config(config_files());
  for (const char* key : {"/app.json", "/permissions.json", "/icons/icon.png"})
    EXPECT_TRUE(config.get(key).has_value()) << key;
  EXPECT_EQ(config.get("/icons/icon.png")->substr(1, 3), "PNG");
}

}  // namespace
}  // namespace quorvel::platform
