// The projects screen, autosave, reopening, the language switch and the
// settings dialog in the real app.
#include "commands/projects.hpp"
#include "../shell/x11_window.hpp"
#include "editor_app.hpp"
#include "support/uuid.hpp"

namespace editor_test {
namespace {

namespace projects = commands::projects;

// The open dialog once its entrance animation has ended.
constexpr const char* dialog_settled =
    "const d = document.querySelector('[role=dialog]');"
    "return !!d && d.getAnimations().length > 0 &&"
    "  d.getAnimations().every(a => a.playState == 'finished')";

class Projects : public EditorApp {
 protected:
  // A project stored by the library itself, as an earlier session left it.
  std::string seed(const std::string& name, const std::vector<std::string>& sections,
                   std::uint32_t clips = 0, std::uint64_t combinations = 0) {
    Json doc = {{"name", name}, {"sections", Json::array()}};
    for (const auto& s : sections)
      doc["sections"].push_back({{"id", "s-" + s},
                                 {"name", s},
                                 {"clips", Json::array()},
                                 {"text_variants", Json::array()}});
    const std::string id = support::uuid::new_v4();
    projects::MetaUpdate meta{
        name, static_cast<std::uint32_t>(sections.size()), clips, combinations, true, std::nullopt};
    auto written = projects::write_project(data, id, doc, meta);
    EXPECT_TRUE(written) << written.error();
    return id;
  }
  // The library's cards as the app leaves them, read without writing: listing
  // through the library would store cards of folders the app is writing at
  // that moment, and two processes must not replace the same file at once.
  std::vector<projects::ProjectEntry> stored() {
    std::vector<projects::ProjectEntry> list;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data / "projects", ec)) {
      auto meta = projects::read_meta(e.path());
      if (!meta || !fs::exists(e.path() / "project.vcproj")) continue;
      projects::ProjectEntry entry;
      entry.id = e.path().filename().string();
      entry.name = meta->name;
      entry.section_count = meta->section_count;
      entry.clip_count = meta->clip_count;
      list.push_back(std::move(entry));
    }
    return list;
  }
  std::vector<std::string> card_names() {
    return js("return [...document.querySelectorAll('main li button[aria-label^=\"Open \"]')]"
              "  .map(b => b.getAttribute('aria-label').slice(5))")
        .get<std::vector<std::string>>();
  }
  // Opens the card's "More actions" menu and picks an item.
  void card_action(const std::string& name, const std::string& item) {
    click("button", "More actions for " + name);
    click("[role=menuitem]", item);
  }
};

TEST_F(Projects, ListsTheLibraryAndIsKeptAsAScreenshot) {
  seed("Spring launch", {"Hook", "Body"}, 4, 4);
  seed("Recipe shorts", {"Intro", "Steps", "Outro"});
  seed("Empty idea", {});
  // A folder whose documents cannot be read shows as an unreadable card.
  fs::create_directories(data / "projects" / support::uuid::new_v4());
  {
    const auto broken = data / "projects" / support::uuid::new_v4();
    fs::create_directories(broken);
    std::ofstream(broken / "project.vcproj") << "{ not json";
  }
  start();
  ASSERT_TRUE(wait_for_text("3 projects · saved as you work")) << page_text();
  auto names = card_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Empty idea", "Recipe shorts", "Spring launch"}));
  const std::string text = page_text();
  EXPECT_NE(text.find("4 CLIPS · 4 VIDEOS"), std::string::npos) << text;
  EXPECT_NE(text.find("3 SECTIONS · NO CLIPS YET"), std::string::npos) << text;
  EXPECT_NE(text.find("Can't open this project"), std::string::npos) << text;
  EXPECT_NE(text.find("Edited just now"), std::string::npos) << text;
  // Covers: drawn tiles for the project with clips, 3 dashed boxes for the empty one.
  EXPECT_EQ(js("return document.querySelectorAll('[aria-label=\"Open Spring launch\"] "
               "[data-kind=tile]').length"),
            2);
  EXPECT_EQ(js("return document.querySelectorAll('[aria-label=\"Open Empty idea\"] "
               "[data-kind=box]').length"),
            3);
  // The style of the page: dark canvas, the accent on the primary button.
  EXPECT_EQ(js("return getComputedStyle(document.body).backgroundColor"), "rgb(11, 11, 12)");
  EXPECT_EQ(js("return getComputedStyle(__e2e.byText('button', 'New project')).backgroundColor"),
            "rgb(232, 123, 53)");
  EXPECT_EQ(js("return getComputedStyle(document.querySelector('h1')).fontFamily")
                .get<std::string>()
                .rfind("\"Space Grotesk\"", 0),
            0u);
  keep_screenshot("projects-screen");
}

TEST_F(Projects, ANewProjectOpensOnTheBoardAndItsEditIsAutosavedAndReopened) {
  start();
  click("button", "New project");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=board]')", 10s))
      << page_text();
  EXPECT_TRUE(wait_for_text("Untitled Project"));
  // An untouched new project is not stored.
  EXPECT_TRUE(stored().empty());

  // The edit: a name of its own and a fourth section beside the template's three.
  click("button", "Rename project");
  const Json field = element("header input", "Rename project");
  ASSERT_FALSE(field.is_null()) << page_text();
  // The field opens with its text selected.
  session->send_keys(field, "Autosaved cut\uE007");
  session->click("[data-testid=add-section]");
  // Nothing forces the save: the periodic one writes it.
  ASSERT_TRUE(gui::wait_until(
      [&] {
        auto list = stored();
        return list.size() == 1 && list[0].name == "Autosaved cut" && list[0].section_count == 4;
      },
      25s))
      << page_text();
  EXPECT_TRUE(wait_for_text("Saved", 5s));
  const std::string id = stored().at(0).id;

  // The marker the updater leaves before its restart brings the project back on the board.
  ASSERT_EQ(invoke("set_reopen_project", {{"id", id}}), Json({{"ok", nullptr}}));
  restart();
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=board]')", 10s))
      << page_text();
  EXPECT_TRUE(
      wait_for("return document.querySelector('header').innerText.includes('Autosaved cut')", 5s));
  EXPECT_EQ(js("return document.querySelectorAll('[data-testid=section-column]').length"), 4);

  // The marker is taken once: the next start shows the projects screen.
  restart();
  EXPECT_TRUE(wait_for_text("1 project · saved as you work")) << page_text();
  EXPECT_EQ(card_names(), std::vector<std::string>{"Autosaved cut"});
}

TEST_F(Projects, ClosingTheWindowSavesTheLatestEditFirst) {
  const std::string id = seed("Alpha", {"Hook"});
  start();
  click("button", "Open Alpha");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=board]')", 10s))
      << page_text();
  click("button", "Rename project");
  session->send_keys(element("header input", "Rename project"), "Closed with care\uE007");
  ASSERT_TRUE(wait_for_text("Closed with care", 5s));
  // The close button of the window manager: the page saves, then lets the app quit.
  shell_test::X11 x(display->name());
  ASSERT_TRUE(x.connected());
  std::optional<unsigned long> window;
  ASSERT_TRUE(gui::wait_until([&] { return (window = x.find("Montavo")).has_value(); }, 5s));
  x.request_close(*window);
  ASSERT_TRUE(gui::wait_until(
      [&] {
        auto list = stored();
        return list.size() == 1 && list[0].name == "Closed with care";
      },
      5s));
  EXPECT_EQ(read_json(data / "projects" / id / "project.vcproj")["name"], "Closed with care");
  // Then the app quits: the driver loses its page.
  EXPECT_TRUE(gui::wait_until(
      [&] {
        try {
          session->url();
          return false;
        } catch (const std::exception&) {
          return true;
        }
      },
      10s));
  session.reset();
}

TEST_F(Projects, RenameDuplicateAndDeleteToTheTrash) {
  const std::string id = seed("Alpha", {"Hook"});
  start();
  ASSERT_TRUE(wait_for_text("1 project · saved as you work")) << page_text();

  card_action("Alpha", "Rename");
  ASSERT_TRUE(
      wait_for("return document.activeElement && document.activeElement.tagName == 'INPUT'", 5s));
  session->send_keys(js("return document.activeElement"), "Beta\uE007");
  ASSERT_TRUE(gui::wait_until([&] { return card_names() == std::vector<std::string>{"Beta"}; }, 5s))
      << page_text();
  ASSERT_TRUE(gui::wait_until([&] { return stored().at(0).name == "Beta"; }, 5s));

  card_action("Beta", "Duplicate");
  ASSERT_TRUE(gui::wait_until(
      [&] {
        return card_names() == std::vector<std::string>{"Beta copy", "Beta"};
      },
      5s))
      << page_text();
  ASSERT_EQ(stored().size(), 2u);
  std::string copy_id;
  for (const auto& e : stored())
    if (e.name == "Beta copy") copy_id = e.id;
  ASSERT_FALSE(copy_id.empty());
  EXPECT_NE(copy_id, id);

  card_action("Beta copy", "Delete…");
  ASSERT_TRUE(wait_for_text("Delete “Beta copy”?"));
  ASSERT_TRUE(wait_for(dialog_settled, 5s));
  keep_screenshot("delete-confirmation");
  click("[role=dialog] button", "Move to Trash");
  ASSERT_TRUE(gui::wait_until([&] { return card_names() == std::vector<std::string>{"Beta"}; }, 5s))
      << page_text();
  EXPECT_FALSE(fs::exists(data / "projects" / copy_id));
  // The freedesktop Trash of this data folder holds it, with its restore note.
  EXPECT_TRUE(fs::is_regular_file(xdg / "Trash" / "files" / copy_id / "project.vcproj"));
  const std::string info =
      test_common::read_file(xdg / "Trash" / "info" / (copy_id + ".trashinfo"));
  EXPECT_NE(info.find("Path=" + (data / "projects" / copy_id).string()), std::string::npos) << info;
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].id, id);
}

TEST_F(Projects, TheLanguageSwitchChangesTheTextsAndSurvivesARestart) {
  seed("Alpha", {"Hook"});
  start();
  ASSERT_TRUE(wait_for_text("1 project · saved as you work")) << page_text();
  EXPECT_EQ(js("return document.documentElement.lang"), "en");
  click("[role=group][aria-label=Language] button", "Português (BR)");
  ASSERT_TRUE(wait_for_text("1 projeto · salvo enquanto você trabalha")) << page_text();
  EXPECT_EQ(js("return document.querySelector('h1').innerText"), "Projetos");
  EXPECT_EQ(js("return document.documentElement.lang"), "pt-BR");
  EXPECT_EQ(js("return __e2e.byText('button', 'Português (BR)').getAttribute('aria-pressed')"),
            "true");

  restart();
  ASSERT_TRUE(wait_for_text("1 projeto · salvo enquanto você trabalha")) << page_text();
  EXPECT_EQ(js("return document.documentElement.lang"), "pt-BR");
  keep_screenshot("projects-screen-pt");

  // The settings dialog, reached from the board, switches back.
  click("button", "Abrir Alpha");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=board]')", 10s))
      << page_text();
  click("header button", "Configurações");
  click("[role=menuitem]", "Configurações…");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[role=dialog]')", 5s)) << page_text();
  ASSERT_TRUE(wait_for(dialog_settled, 5s));
  keep_screenshot("settings-dialog-pt");
  click("[role=dialog] button", "English");
  ASSERT_TRUE(wait_for(
      "return document.querySelector('[role=dialog]').textContent.includes('Output Directory')",
      5s))
      << page_text();
  EXPECT_EQ(js("return document.documentElement.lang"), "en");
}

TEST_F(Projects, SettingsDialogIsKeptAsAScreenshot) {
  seed("Alpha", {"Hook"});
  start();
  click("button", "Open Alpha");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=board]')", 10s))
      << page_text();
  click("header button", "Settings");
  click("[role=menuitem]", "Settings…");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[role=dialog]')", 5s)) << page_text();
  const std::string text = js("return document.querySelector('[role=dialog]').innerText");
  for (const char* group : {"OUTPUT DIRECTORY", "VIDEO THUMBNAIL", "NAMING PATTERN",
                            "OUTPUT RESOLUTION", "PERFORMANCE", "LANGUAGE"})
    EXPECT_NE(text.find(group), std::string::npos) << group << " in\n" << text;
  // The encoder line appears once the detection has answered.
  EXPECT_TRUE(
      wait_for("return /Encoder: |No hardware encoder found/.test("
               "document.querySelector('[role=dialog]').innerText)",
               15s));
  // The 1080p preset is marked for a new document's size.
  EXPECT_EQ(js("return __e2e.byText('[role=dialog] button', '1080p (1920x1080)')"
               ".getAttribute('aria-pressed')"),
            "true");
  // The picture once the entrance animation has ended.
  ASSERT_TRUE(wait_for(dialog_settled, 5s));
  keep_screenshot("settings-dialog");
  // And its lower half: resolution, performance and language.
  js("const s = document.querySelector('[role=dialog] .overflow-y-auto');"
     "s.scrollTop = s.scrollHeight");
  ASSERT_TRUE(
      wait_for("const s = document.querySelector('[role=dialog] .overflow-y-auto');"
               "return s.scrollTop > 0",
               2s));
  keep_screenshot("settings-dialog-lower");
}

}  // namespace
}  // namespace editor_test
