// The menu rebuild on the desktop layer's menu model.
#include <gtest/gtest.h>

#include "desktop/menu.hpp"
#include "lib.hpp"

namespace {

using desktop::Menu;
using desktop::MenuItem;
using Kind = MenuItem::Kind;
using P = MenuItem::Predefined;

// "text" for items and submenus, "-" for separators, "[id]" for our own items.
std::vector<std::string> outline(const std::vector<MenuItem>& items) {
  // Checks lib::rebuild_menu, which changes a menu in place, by turning menu levels into lines of
  // text and comparing them with expected lists. The first test starts from the desktop layer's
  // default menu, and the second runs small hand-built menus through the same call. This helper
  // lists a single level and does not go down into submenus, so the tests call it again for the
  // items of each one.
  std::vector<std::string> out;
  for (const auto& i : items) {
    switch (i.kind) {
      case Kind::separator:
        out.push_back("-");
        break;
      case Kind::item:
        out.push_back("[" + i.id + "] " + i.text);
        break;
      case Kind::predefined:
        out.push_back(i.text);
        break;
      case Kind::submenu:
        out.push_back(i.text + " >");
        break;
    }
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(Menu, DefaultMenuGetsQuitAndExports) {
  Menu menu = desktop::default_menu("Montavo");
  lib::rebuild_menu(menu, "Montavo");
  ASSERT_GE(menu.size(), 2u);
  EXPECT_EQ(outline(menu[0].items), (Lines{"[quit] Quit Montavo"}));
  // The outline leaves out shortcuts and the enabled state, so these are checked on the item
  // itself.
  EXPECT_EQ(menu[0].items.back().accelerator, "CmdOrCtrl+Q");
  EXPECT_TRUE(menu[0].items.back().enabled);
  EXPECT_EQ(outline(menu[1].items), (Lines{"[export_project] Export Project…",
                                           "[export_csv] Export CSV…", "-", "Close Window"}));
  EXPECT_TRUE(menu[1].items[0].accelerator.empty());
  EXPECT_TRUE(menu[1].items[1].accelerator.empty());
  // Everything else as the layer builds it.
  Menu untouched = desktop::default_menu("Montavo");
  ASSERT_EQ(menu.size(), untouched.size());
  // Starts at 2 because the rebuild changes the first two menus, which are checked above.
  for (std::size_t i = 2; i < menu.size(); ++i) {
    EXPECT_EQ(menu[i].text, untouched[i].text);
    EXPECT_EQ(outline(menu[i].items), outline(untouched[i].items));
  }
}

TEST(Menu, EdgeCases) {
  struct Case {
    std::string name;
    Menu menu;
    std::vector<Lines> expected;  // outline of the top level, then each submenu's
  };
  auto pre = MenuItem::predefined_item;
  // Together the cases fix two rules. If the first entry is a submenu, its predefined Quit items
  // are removed, judged by kind and not by text, and one own quit item is added at the end. The
  // first submenu titled exactly "File" gets both export items and a separator at its front. A
  // File menu that is not first keeps its own Quit, and one that is first gets both changes.
  std::vector<Case> cases = {
      {"two predefined Quit items, our own Quit-like item kept",
       {MenuItem::submenu("Montavo", {pre(P::quit, "Quit Montavo"), pre(P::about, "About"),
                                      MenuItem::item("quit_like", "Quit later"),
                                      pre(P::quit, "Quit now"), pre(P::about, "quit lower case")})},
       {{"Montavo >"},
        {"About", "[quit_like] Quit later", "quit lower case", "[quit] Quit Montavo"}}},
      {"first item not a submenu: no quit item, exports still",
       {MenuItem::item("x", "Loose"), MenuItem::submenu("File", {pre(P::quit, "Quit")})},
       {{"[x] Loose", "File >"},
        {},
        {"[export_project] Export Project…", "[export_csv] Export CSV…", "-", "Quit"}}},
      {"no submenu titled exactly File",
       {MenuItem::submenu("App", {}), MenuItem::submenu("file", {}),
        MenuItem::submenu("File ", {})},
       {{"App >", "file >", "File  >"}, {"[quit] Quit Montavo"}, {}, {}}},
      {"only the first File submenu; a File item is not a submenu",
       {MenuItem::submenu("App", {}), MenuItem::item("f", "File"), MenuItem::submenu("File", {}),
        MenuItem::submenu("File", {})},
       {{"App >", "[f] File", "File >", "File >"},
        {"[quit] Quit Montavo"},
        {},
        {"[export_project] Export Project…", "[export_csv] Export CSV…", "-"},
        {}}},
      {"the application menu is also File",
       {MenuItem::submenu("File", {pre(P::quit, "Quit")})},
       {{"File >"},
        {"[export_project] Export Project…", "[export_csv] Export CSV…", "-",
         "[quit] Quit Montavo"}}},
      {"empty menu", {}, {{}}},
  };
  // Taken by reference and not const, since the rebuild edits the case's own menu.
  for (auto& c : cases) {
    lib::rebuild_menu(c.menu, "Montavo");
    // Holds the top level first, then one list for each top-level entry, empty for a loose item,
    // so that positions match. A loose item followed by File gives three lists, the second one
    // empty.
    std::vector<Lines> got{outline(c.menu)};
    for (const auto& top : c.menu)
      if (top.kind == Kind::submenu || !top.items.empty())
        got.push_back(outline(top.items));
      else
        got.push_back({});
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace
