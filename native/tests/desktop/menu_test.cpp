#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/menu.hpp"

using desktop::Menu;
using desktop::MenuItem;

TEST(MenuAccelerator, CmdOrCtrlIsControl) {
  const std::pair<const char*, const char*> cases[] = {
      {"CmdOrCtrl+Q", "<Control>q"},
      {"CmdOrCtrl+Shift+S", "<Control><Shift>s"},
      {"Ctrl+Alt+Delete", "<Control><Alt>Delete"},
      {"Cmd+Enter", "<Control>Return"},
      {"Super+Esc", "<Super>Escape"},
      {"F11", "F11"},
      {"CmdOrCtrl+Plus", "<Control>plus"},
      {"", ""},
      {"CmdOrCtrl", ""},
      {"CmdOrCtrl+Q+W", ""},
      {"CmdOrCtrl++", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(desktop::gtk_accelerator(in), out) << in;
}

// The shell's rebuild: drop every predefined "Quit…" of the application menu,
// append its own quit item, put two items and a separator at the top of "File".
TEST(MenuModel, TheDefaultMenuTakesTheShellsRebuild) {
  Menu menu = desktop::default_menu("Montavo");
  ASSERT_FALSE(menu.empty());
  ASSERT_EQ(menu.front().kind, MenuItem::Kind::submenu);
  auto& app_items = menu.front().items;
  const auto quits = std::count_if(app_items.begin(), app_items.end(), [](const MenuItem& i) {
    return i.kind == MenuItem::Kind::predefined && i.text.starts_with("Quit");
  });
  EXPECT_EQ(quits, 1);
  std::erase_if(app_items, [](const MenuItem& i) {
    return i.kind == MenuItem::Kind::predefined && i.text.starts_with("Quit");
  });
  app_items.push_back(MenuItem::item("quit", "Quit Montavo", "CmdOrCtrl+Q"));
  auto file = std::find_if(menu.begin(), menu.end(), [](const MenuItem& i) {
    return i.kind == MenuItem::Kind::submenu && i.text == "File";
  });
  ASSERT_NE(file, menu.end());
  file->items.insert(file->items.begin(),
                     {MenuItem::item("export_project", "Export Project…"),
                      MenuItem::item("export_csv", "Export CSV…"), MenuItem::separator()});
  EXPECT_EQ(menu.front().items.back().id, "quit");
  EXPECT_EQ(file->items[0].id, "export_project");
  EXPECT_EQ(file->items[2].kind, MenuItem::Kind::separator);
  EXPECT_EQ(file->items[3].predefined, MenuItem::Predefined::close_window);
}
