/*
 * Holds the menu bar as constant tables: label pairs indexed by handle, and submenus whose entries
 * refer to those labels by the same handle. Small constexpr helpers build the entries, each
 * filling in the fields its kind needs. The spans of the layout point at static arrays, so what
 * menu_layout() returns, and pointers to single entries, stay valid for the whole run.
 */
#include "platform/gtk/menu_model.h"

namespace quorvel::platform {

const std::array<MenuLabel, kMenuHandleCount>& menu_labels() {
  // Positions must follow MenuHandle: kOpenSettings is 5, so the sixth pair is its label. A
  // missing pair would still compile, shifting the later labels and leaving the last one empty.
  static const std::array<MenuLabel, kMenuHandleCount> labels = {{
      {"編集", "Edit"},
      {"表示", "View"},
      {"設定", "Settings"},
      {"ウインドウ", "Window"},
      {"ヘルプ", "Help"},
      {"設定を開く…", "Settings…"},
      {"Quorvel マニュアル", "Quorvel Manual"},
      {"問題を報告…", "Report a Problem…"},
      {"アップデートを確認…", "Check for Updates…"},
      {"Quorvel について", "About Quorvel"},
      {"サービス", "Services"},
      {"Quorvel を隠す", "Hide Quorvel"},
      {"ほかを隠す", "Hide Others"},
      {"すべてを表示", "Show All"},
      {"Quorvel を終了", "Quit Quorvel"},
      {"元に戻す", "Undo"},
      {"やり直す", "Redo"},
      {"カット", "Cut"},
      {"コピー", "Copy"},
      {"ペースト", "Paste"},
      {"すべてを選択", "Select All"},
      {"フルスクリーンにする", "Toggle Full Screen"},
      {"しまう", "Minimize"},
      {"ウインドウを閉じる", "Close Window"},
      {"すべてを手前に移動", "Bring All to Front"},
  }};
  return labels;
}

namespace {
using A = MenuAction;
// Handle -1 has no label, so code walking the entries must test `separator` before indexing the
// label table.
constexpr MenuEntry separator(bool shown = true) { return MenuEntry{true, -1, A::own, {}, {}, shown}; }
constexpr MenuEntry standard(int handle, A action, bool shown = true) {
  return MenuEntry{false, handle, action, {}, {}, shown};
}
// The identifier is the text the menu hook receives when the entry is chosen.
constexpr MenuEntry own(int handle, std::string_view id, std::string_view accelerator = {}) {
  return MenuEntry{false, handle, A::own, id, accelerator, true};
}

// Services, hiding and bringing all to front belong to other desktops; their
// entries exist (and are relabelled) but are not shown here. The clipboard
// entries have no accelerators so that the page keeps its own keys (Ctrl+Z,
// Ctrl+Shift+Z, ...); the web view handles the clipboard keys itself.
constexpr MenuEntry kAppEntries[] = {
    standard(kAbout, A::about),       separator(false),
    standard(kServices, A::services, false), separator(false),
    standard(kHide, A::hide, false),  standard(kHideOthers, A::hide_others, false),
    standard(kShowAll, A::show_all, false),  separator(),
    standard(kQuit, A::quit),
};
constexpr MenuEntry kEditEntries[] = {
    standard(kUndo, A::undo), standard(kRedo, A::redo), separator(),
    standard(kCut, A::cut),   standard(kCopy, A::copy), standard(kPaste, A::paste),
    standard(kSelectAll, A::select_all),
};
constexpr MenuEntry kViewEntries[] = {standard(kFullScreen, A::full_screen)};
constexpr MenuEntry kSettingsEntries[] = {own(kOpenSettings, "open-settings", "<Control>comma")};
// The separator is hidden along with the entry after it, so the visible menu does not end in a
// stray line.
constexpr MenuEntry kWindowEntries[] = {
    standard(kMinimize, A::minimize), standard(kCloseWindow, A::close_window), separator(false),
    standard(kBringAllToFront, A::bring_all_to_front, false),
};
// Display order may differ from handle order: kCheckUpdates (8) stands before kReportProblem (7)
// here, and relabelling still works because it goes by handle.
constexpr MenuEntry kHelpEntries[] = {
    own(kOpenManual, "open-manual", "F1"),
    own(kCheckUpdates, "check-updates"),
    own(kReportProblem, "report-problem"),
};
constexpr Submenu kLayout[] = {
    {-1, kAppEntries},          {kEditMenu, kEditEntries},     {kViewMenu, kViewEntries},
    {kSettingsMenu, kSettingsEntries}, {kWindowMenu, kWindowEntries}, {kHelpMenu, kHelpEntries},
};
}  // namespace

std::span<const Submenu> menu_layout() { return kLayout; }

}  // namespace quorvel::platform
