// The native menu: one menu bar per window, all built from the one label table
// and relabelled together.

#include "platform/gtk/gtk_desktop.h"

namespace quorvel::platform {

namespace {

// What one activation needs, owned by the signal connection. The window is kept by label, not by
// pointer, so it is looked up afresh on each activation and a label that no longer resolves does
// nothing. `entry` points into the static layout and is not owned.
struct EntryData {
  GtkDesktop* desktop;
  std::string label;
  const MenuEntry* entry;
};

// GLib calls this when the signal's closure is finalised, which releases the EntryData allocated
// in build_menu_bar().
void free_entry_data(gpointer data, GClosure*) { delete static_cast<EntryData*>(data); }

void on_entry_activate(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<EntryData*>(data);
  if (WebWindow* w = d->desktop->find(d->label)) d->desktop->handle_menu_entry(*w, *d->entry);
}

class GtkNativeMenu : public NativeMenu {
 public:
  explicit GtkNativeMenu(GtkDesktop* desktop) : desktop_(desktop) {}
  void relabel(MenuLanguage language) override {
    // Menu objects are touched on the main thread only.
    (void)desktop_->call_on_main<bool>([this, language]() -> Result<bool> {
      desktop_->relabel_menus(language);
      return true;
    });
  }

 private:
  // Not owned: the desktop must outlive this object, since relabel() uses the pointer unchecked.
  GtkDesktop* desktop_;
};

void show_about(GtkWindow* parent, const std::string& product) {
  GtkWidget* about = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), product.c_str());
  gtk_window_set_transient_for(GTK_WINDOW(about), parent);
  // The signal passes the dialog as first argument, so any response destroys it and no pointer has
  // to be kept.
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(about);
}

}  // namespace

Result<std::shared_ptr<NativeMenu>> GtkDesktop::install_menu() {
  menu_installed_ = true;
  menu_language_ = MenuLanguage::japanese;
  // A window that already has a bar is skipped; building again would pack a second one into its
  // box. The language is set before this loop because build_menu_bar() reads it.
  for (auto& [label, w] : windows_)
    if (!w->menu_bar) build_menu_bar(*w);
  return std::shared_ptr<NativeMenu>(std::make_shared<GtkNativeMenu>(this));
}

// Builds one window's bar in the current language and records its labelled items in menu_items by
// handle, which is how relabel_menus() finds them later. The window's box must exist before this
// runs.
void GtkDesktop::build_menu_bar(WebWindow& w) {
  const auto& labels = menu_labels();
  w.menu_bar = gtk_menu_bar_new();
  for (const Submenu& submenu : menu_layout()) {
    std::string title(submenu.handle < 0 ? kAppMenuTitle : labels[submenu.handle].in(menu_language_));
    GtkWidget* top = gtk_menu_item_new_with_label(title.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), w.accelerators);
    for (const MenuEntry& entry : submenu.entries) {
      GtkWidget* item;
      if (entry.separator) {
        item = gtk_separator_menu_item_new();
      } else {
        item = gtk_menu_item_new_with_label(std::string(labels[entry.handle].in(menu_language_)).c_str());
        // `entry` refers to an element of the static layout, not to a loop copy, so its address
        // stays valid for as long as the item lives.
        g_signal_connect_data(item, "activate", G_CALLBACK(on_entry_activate),
                              new EntryData{this, w.label, &entry}, free_entry_data, GConnectFlags(0));
        if (!entry.accelerator.empty()) {
          guint key = 0;
          GdkModifierType modifiers{};
          gtk_accelerator_parse(std::string(entry.accelerator).c_str(), &key, &modifiers);
          // The parser sets key to 0 for text it cannot read; the entry then simply has no
          // shortcut.
          if (key) gtk_widget_add_accelerator(item, "activate", w.accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
        }
        w.menu_items[entry.handle] = item;
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      // Keeps the gtk_widget_show_all() below from revealing the entry, so it must be set before
      // that call. The hidden item still exists and is relabelled like the others.
      if (!entry.shown) gtk_widget_set_no_show_all(item, TRUE);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(w.menu_bar), top);
    // The first submenu has no label in the table, so it is not recorded and keeps its title in
    // both languages.
    if (submenu.handle >= 0) w.menu_items[submenu.handle] = top;
  }
  gtk_box_pack_start(GTK_BOX(w.box), w.menu_bar, FALSE, FALSE, 0);
  gtk_widget_show_all(w.menu_bar);
}

// Stores the language first, so that bars built later start with it, then updates the existing
// bars in place.
void GtkDesktop::relabel_menus(MenuLanguage language) {
  menu_language_ = language;
  const auto& labels = menu_labels();
  for (auto& [label, w] : windows_) {
    // Japanese labels stand taller than Latin ones. A bar that shrank with its labels would
    // resize the page under it, which reflows and closes any pop-up the page has open; the
    // bar is relabelled at every start, so it keeps the height it had.
    if (w->menu_bar) {
      // Measured before the labels change. GTK counts an earlier size request in the natural
      // height, so the kept height can grow but not shrink: with 30 requested and labels needing
      // 26, it reports 30 again.
      int minimum = 0, natural = 0;
      gtk_widget_get_preferred_height(w->menu_bar, &minimum, &natural);
      gtk_widget_set_size_request(w->menu_bar, -1, natural);
    }
    for (std::size_t handle = 0; handle < kMenuHandleCount; ++handle)
      if (GtkWidget* item = w->menu_items[handle])
        gtk_menu_item_set_label(GTK_MENU_ITEM(item), std::string(labels[handle].in(language)).c_str());
  }
}

// Acts for the window whose bar was used: editing commands go to its web view and window actions
// to its own window, while `own` and `quit` are not tied to it.
void GtkDesktop::handle_menu_entry(WebWindow& w, const MenuEntry& entry) {
  WebKitWebView* view = WEBKIT_WEB_VIEW(w.view);
  GtkWindow* window = GTK_WINDOW(w.window);
  switch (entry.action) {
    case MenuAction::own:
      // The hook gets the identifier alone, not the window; without a hook the entry does nothing.
      if (menu_hook_) menu_hook_(entry.identifier);
      break;
    case MenuAction::about:
      show_about(window, context_.definition.product_name);
      break;
    case MenuAction::quit:
      quit_all();
      break;
    case MenuAction::undo:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case MenuAction::redo:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO);
      break;
    case MenuAction::cut:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
      break;
    case MenuAction::copy:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
      break;
    case MenuAction::paste:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case MenuAction::select_all:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case MenuAction::full_screen:
      // This only sends a request to the window; w.fullscreen is read here, not changed.
      if (w.fullscreen)
        gtk_window_unfullscreen(window);
      else
        gtk_window_fullscreen(window);
      break;
    case MenuAction::minimize:
      gtk_window_iconify(window);
      break;
    case MenuAction::close_window:
      // Goes through the normal close request, as the title bar's button does, so a delete-event
      // handler still gets its say.
      gtk_window_close(window);
      break;
    // These entries are hidden in the layout. They are listed instead of using a default, so the
    // compiler can warn when a new MenuAction has no case.
    case MenuAction::services:
    case MenuAction::hide:
    case MenuAction::hide_others:
    case MenuAction::show_all:
    case MenuAction::bring_all_to_front:
      break;
  }
}

}  // namespace quorvel::platform
