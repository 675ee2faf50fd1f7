/*
 * Builds menu entries as plain values and translates accelerator text into GTK's syntax. The
 * factories set only the fields their kind uses and leave the rest at the defaults; default_menu
 * combines them into the starting model. Nothing here touches a widget, so a menu can be built and
 * edited before any window exists.
 */
#include "desktop/menu.hpp"

#include <cctype>
#include <sstream>

namespace desktop {

MenuItem MenuItem::item(std::string id, std::string text, std::string accelerator, bool enabled) {
  MenuItem m;
  m.id = std::move(id);
  m.text = std::move(text);
  m.accelerator = std::move(accelerator);
  m.enabled = enabled;
  return m;
}

MenuItem MenuItem::separator() {
  MenuItem m;
  m.kind = Kind::separator;
  return m;
}

MenuItem MenuItem::submenu(std::string text, std::vector<MenuItem> items) {
  MenuItem m;
  m.kind = Kind::submenu;
  m.text = std::move(text);
  m.items = std::move(items);
  return m;
}

MenuItem MenuItem::predefined_item(Predefined which, std::string text) {
  MenuItem m;
  m.kind = Kind::predefined;
  m.predefined = which;
  m.text = std::move(text);
  return m;
}

// The entries carry no accelerators; the keys for Quit and Close Window are filled in when the
// menu bar is built.
Menu default_menu(const std::string& product_name) {
  using P = MenuItem::Predefined;
  auto pre = MenuItem::predefined_item;
  return {
      MenuItem::submenu(product_name, {pre(P::quit, "Quit " + product_name)}),
      MenuItem::submenu("File", {pre(P::close_window, "Close Window")}),
      MenuItem::submenu("Edit", {pre(P::undo, "Undo"), pre(P::redo, "Redo"), MenuItem::separator(),
                                 pre(P::cut, "Cut"), pre(P::copy, "Copy"), pre(P::paste, "Paste"),
                                 pre(P::select_all, "Select All")}),
      MenuItem::submenu("View", {pre(P::fullscreen, "Toggle Full Screen")}),
      MenuItem::submenu("Window", {pre(P::minimize, "Minimize")}),
      // Linux desktops keep About under Help.
      MenuItem::submenu("Help", {pre(P::about, "About " + product_name)}),
  };
}

// "CmdOrCtrl+Shift+S" splits into three parts and gives "<Control><Shift>s". Modifiers match in
// any case, single-character keys are lowercased, and longer names such as "F5" keep their
// spelling. A second key or an empty part, as in "Ctrl++", gives an empty result, so the plus key
// has to be written "Plus".
std::string gtk_accelerator(const std::string& accelerator) {
  std::string mods, key;
  std::istringstream in(accelerator);
  for (std::string part; std::getline(in, part, '+');) {
    std::string lower;
    for (char c : part) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" ||
        lower == "control" || lower == "cmd" || lower == "command")
      mods += "<Control>";
    else if (lower == "shift")
      mods += "<Shift>";
    else if (lower == "alt" || lower == "option")
      mods += "<Alt>";
    else if (lower == "super" || lower == "meta")
      mods += "<Super>";
    else if (!key.empty() || part.empty())
      return {};
    else
      key = part.size() == 1 ? lower : part;
  }
  // Modifiers alone, or empty text, make no accelerator.
  if (key.empty()) return {};
  // GTK looks key names up by exact spelling, so these common names are mapped to the ones it
  // knows.
  if (key == "Enter") key = "Return";
  if (key == "Esc") key = "Escape";
  if (key == "Plus") key = "plus";
  return mods + key;
}

}  // namespace desktop
