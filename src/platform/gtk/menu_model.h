#pragma once
// The native menu as data: one label table in both languages, in the fixed
// order of the relabelled handles, and the layout of the menu bar that every
// window shows. The toolkit code builds each window's menu bar from this.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/window_host.h"

namespace quorvel::platform {

struct MenuLabel {
  std::string_view japanese;
  std::string_view english;
  std::string_view in(MenuLanguage language) const {
    return language == MenuLanguage::english ? english : japanese;
  }
};

inline constexpr std::size_t kMenuHandleCount = 25;

// Handle numbers (0-based) of the relabelled entries, in relabelling order.
enum MenuHandle : int {
  kEditMenu, kViewMenu, kSettingsMenu, kWindowMenu, kHelpMenu,
  kOpenSettings, kOpenManual, kReportProblem, kCheckUpdates,
  kAbout, kServices, kHide, kHideOthers, kShowAll, kQuit,
  kUndo, kRedo, kCut, kCopy, kPaste, kSelectAll,
  kFullScreen, kMinimize, kCloseWindow, kBringAllToFront,
};

const std::array<MenuLabel, kMenuHandleCount>& menu_labels();

// What a standard entry does; `own` entries carry the program's identifier.
enum class MenuAction {
  own, about, services, hide, hide_others, show_all, quit, undo, redo, cut, copy, paste, select_all,
  full_screen, minimize, close_window, bring_all_to_front,
};

struct MenuEntry {
  bool separator = false;
  int handle = -1;               // into menu_labels(); -1 for separators
  MenuAction action = MenuAction::own;
  std::string_view identifier;   // own entries: "open-settings", ...
  std::string_view accelerator;  // the toolkit's accelerator text, or empty
  bool shown = true;             // entries the desktop has no use for stay hidden
};

struct Submenu {
  int handle = -1;                    // -1: the first submenu, always "Quorvel"
  std::span<const MenuEntry> entries;
};

inline constexpr std::string_view kAppMenuTitle = "Quorvel";

// The six submenus in menu-bar order.
std::span<const Submenu> menu_layout();

}  // namespace quorvel::platform
