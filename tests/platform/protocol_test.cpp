#include <gtest/gtest.h>

#include <set>

#include "platform/gtk/invocation_key.h"
#include "platform/gtk/menu_model.h"
#include "platform/gtk/page_protocol.h"

namespace quorvel::platform {
namespace {

TEST(InvocationKey, Z85MatchesTheReferenceVector) {
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  const std::uint8_t zeros[4] = {};
  EXPECT_EQ(z85_encode(zeros), "00000");
  const std::uint8_t ones[4] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(z85_encode(ones), "%nSc0");
}

TEST(InvocationKey, EachRunGetsTwentyFreshCharacters) {
  auto a = new_invocation_key();
  auto b = new_invocation_key();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 20u);
  EXPECT_NE(*a, *b);
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  for (char c : *a) EXPECT_NE(alphabet.find(c), std::string::npos);
  EXPECT_TRUE(same_key(*a, *a));
  EXPECT_FALSE(same_key(*a, *b));
  EXPECT_FALSE(same_key(*a, a->substr(0, 19)));
  EXPECT_FALSE(same_key("", ""));
}

TEST(PageProtocol, RequestsWithoutThisRunsKeyAreRefused) {
  const std::string key = "abcdefghij0123456789";
  const char* refused[] = {
      R"({"kind":"invoke","command":"get_cache_stats","args":{}})",
      R"({"key":"abcdefghij012345678X","kind":"invoke"})",
      R"({"key":"abcdefghij0123456789 ","kind":"invoke"})",
      R"({"key":null,"kind":"invoke"})",
      R"({"key":"abcdefghij0123456789","key":"abcdefghij0123456789","kind":"invoke"})",
      R"("abcdefghij0123456789")",
      "not json",
      "",
  };
  for (const char* text : refused) {
    auto request = parse_page_request(text, key);
    ASSERT_FALSE(request.ok()) << text;
    EXPECT_EQ(request.error(), kNoValidKey) << text;
  }
  auto request = parse_page_request(R"({"key":"abcdefghij0123456789","kind":"invoke","command":"x","args":{"b":1,"a":2}})", key);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->kind, "invoke");
  EXPECT_FALSE(request->body.contains("key"));
  // Argument order survives the trip as text.
  EXPECT_EQ(to_json_text(request->body.at("args")), R"({"b":1,"a":2})");
}

TEST(PageProtocol, EachRequestNeedsItsOperation) {
  struct Case {
    const char* body;
    const char* operation;
  };
  const Case cases[] = {
      {R"({"kind":"invoke","command":"x"})", ""},
      {R"({"kind":"ready"})", ""},
      {R"({"kind":"listen","event":"e"})", "event:listen"},
      {R"({"kind":"unlisten","event":"e"})", "event:unlisten"},
      {R"({"kind":"emit","event":"e"})", "event:emit"},
      {R"({"kind":"emit","event":"e","target":null})", "event:emit"},
      {R"({"kind":"emit","event":"e","target":"main"})", "event:emit-to"},
      {R"({"kind":"window","op":"create","label":"settings"})", "webview:create-webview-window"},
      {R"({"kind":"window","op":"exists","label":"settings"})", "window:get-all-windows"},
      {R"({"kind":"window","op":"setTitle","label":"manual"})", "window:set-title"},
      {R"({"kind":"window","op":"close","label":"main"})", "window:close"},
      {R"({"kind":"window","op":"minimize","label":"main"})", "window:minimize"},
      {R"({"kind":"window","op":"unminimize","label":"main"})", "window:unminimize"},
      {R"({"kind":"dialog","op":"ask"})", "dialog:message"},
      {R"({"kind":"dialog","op":"openDirectory"})", "dialog:open"},
      {R"({"kind":"opener","url":"https://x/"})", "opener:open-url"},
      {R"({"kind":"relaunch"})", "process:restart"},
  };
  for (const Case& c : cases) {
    PageRequest request{"", *parse_json(c.body)};
    request.kind = request.body.at("kind").get<std::string>();
    auto operation = required_operation(request);
    ASSERT_TRUE(operation.ok()) << c.body;
    EXPECT_EQ(*operation, c.operation) << c.body;
  }
  for (const char* body : {R"({"kind":"window","op":"teleport"})", R"({"kind":"dialog"})", R"({"kind":"exit"})",
                           R"({"kind":"test","op":"menuLabels"})"}) {
    PageRequest request{"", *parse_json(body)};
    request.kind = request.body.at("kind").get<std::string>();
    EXPECT_FALSE(required_operation(request).ok()) << body;
  }
}

TEST(PageProtocol, MessagesTravelAsJsonText) {
  EXPECT_EQ(reply_text(Result<Json>(Json{{"z", 1}, {"a", 2}})), R"({"ok":{"z":1,"a":2}})");
  EXPECT_EQ(reply_text(Result<Json>(fail("キャッシュ保存先には絶対パスが必要です"))),
            R"({"err":"キャッシュ保存先には絶対パスが必要です"})");
  EXPECT_EQ(event_message("open-settings", Json(nullptr)), R"({"kind":"event","event":"open-settings","payload":null})");
  EXPECT_EQ(channel_message(7, Json{{"stage", "scan"}}), R"({"kind":"channel","id":7,"message":{"stage":"scan"}})");
  EXPECT_EQ(delivery_script(R"({"a":"x\"y</script>"})"),
            R"(window.__orbiskHost && window.__orbiskHost.deliver("{\"a\":\"x\\\"y</script>\"}");)");
  EXPECT_EQ(channel_id(*parse_json(R"({"__orbiskChannel":3})")), 3u);
  for (const char* handle : {R"({"__orbiskChannel":-1})", R"({"__orbiskChannel":"3"})",
                             R"({"__orbiskChannel":3,"window":"main"})", R"(3)", R"(null)"})
    EXPECT_FALSE(channel_id(*parse_json(handle)).has_value()) << handle;
}

TEST(PageProtocol, TheInjectedScriptCarriesKeyAndLabelAsLiterals) {
  std::string script = user_script("k\"ey", "it's \"main\"", true);
  EXPECT_NE(script.find(R"(key: "k\"ey")"), std::string::npos);
  EXPECT_NE(script.find(R"(label: "it's \"main\"")"), std::string::npos);
  EXPECT_NE(script.find("automation: true"), std::string::npos);
  EXPECT_EQ(script.find("@KEY@"), std::string::npos);
  EXPECT_TRUE(is_app_url("app://localhost/index.html"));
  EXPECT_TRUE(is_app_url("app://localhost/?view=settings"));
  for (const char* url : {"app://localhost", "app://localhostx/", "app://evil/", "https://localhost/", "about:blank",
                          "asset://localhost/etc/passwd", ""})
    EXPECT_FALSE(is_app_url(url)) << url;
}

TEST(NativeMenu, OneTableInBothLanguages) {
  const auto& labels = menu_labels();
  std::set<int> placed;
  for (const Submenu& submenu : menu_layout()) {
    if (submenu.handle >= 0) {
      EXPECT_TRUE(placed.insert(submenu.handle).second);
    }
    for (const MenuEntry& entry : submenu.entries) {
      if (entry.separator) continue;
      EXPECT_TRUE(placed.insert(entry.handle).second) << entry.handle;
      bool own = entry.action == MenuAction::own;
      EXPECT_EQ(own, !entry.identifier.empty());
      // Only the two own shortcuts: the page keeps Ctrl+Z, Ctrl+Shift+Z and the clipboard keys.
      if (entry.identifier == "open-settings")
        EXPECT_EQ(entry.accelerator, "<Control>comma");
      else if (entry.identifier == "open-manual")
        EXPECT_EQ(entry.accelerator, "F1");
      else
        EXPECT_TRUE(entry.accelerator.empty()) << entry.handle;
    }
  }
  EXPECT_EQ(placed.size(), kMenuHandleCount);
  EXPECT_EQ(menu_layout().size(), 6u);
  EXPECT_EQ(labels[kEditMenu].in(MenuLanguage::english), "Edit");
  EXPECT_EQ(labels[kOpenSettings].in(MenuLanguage::japanese), "設定を開く…");
  EXPECT_EQ(labels[kOpenSettings].in(MenuLanguage::english), "Settings\u2026");
  EXPECT_EQ(labels[kBringAllToFront].in(MenuLanguage::japanese), "すべてを手前に移動");
  EXPECT_EQ(menu_language_from("en"), MenuLanguage::english);
  for (const char* other : {"EN", "en-US", "", "ja", " en"})
    EXPECT_EQ(menu_language_from(other), MenuLanguage::japanese) << other;
}

}  // namespace
}  // namespace quorvel::platform
