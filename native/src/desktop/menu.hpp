#pragma once
// The application menu as data: the shell edits the default model (remove the
// predefined Quit items, add its own), then installs it; the window renders it
// as a GTK menu bar and sends activations of the shell's items to its handler.
#include <string>
#include <vector>

namespace desktop {

struct MenuItem {
  enum class Kind { item, separator, submenu, predefined };
  // Items whose behaviour the layer itself provides.
  enum class Predefined {
    none,
    about,
    quit,
    close_window,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    minimize,
    fullscreen
  };

  Kind kind = Kind::item;
  std::string id;           // items: what the menu handler receives
  std::string text;         // items, submenus and predefined items
  std::string accelerator;  // "CmdOrCtrl+Shift+S"; CmdOrCtrl (and Cmd) mean Ctrl here
  bool enabled = true;
  Predefined predefined = Predefined::none;
  std::vector<MenuItem> items;  // submenus

  static MenuItem item(std::string id, std::string text, std::string accelerator = {},
                       bool enabled = true);
  static MenuItem separator();
  static MenuItem submenu(std::string text, std::vector<MenuItem> items);
  static MenuItem predefined_item(Predefined which, std::string text);
};

using Menu = std::vector<MenuItem>;  // the top-level items

// The starting point of the application menu: an application submenu named after
// the product (Quit), File (Close Window), Edit, View, Window and Help (About).
Menu default_menu(const std::string& product_name);

// "CmdOrCtrl+Shift+Q" -> "<Control><Shift>q" (GTK's accelerator syntax); empty when unreadable.
std::string gtk_accelerator(const std::string& accelerator);

}  // namespace desktop
