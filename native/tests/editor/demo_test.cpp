// The guided demo in the real app: "Getting started" builds it from the demo clips
// made at build time, the shelf's cards build it up, Generate renders its first
// batch into the scratch folder, an own clip adopts it; a demo that cannot be built
// brings the project set aside back; the review prompt follows only a large enough
// own run without failures.
#include <set>

#include "board_app.hpp"

namespace editor_test {
namespace {

class Demo : public BoardApp {
 protected:
  void SetUp() override {
    BoardApp::SetUp();
    // The scratch output folder lies in the test's own temporary folder.
    tmp = dir / "tmp";
    fs::create_directories(tmp);
    messages = dir / "messages.log";
    extra_env = {"TMPDIR=" + tmp.string(), "MONTAVO_TEST_MESSAGE_LOG=" + messages.string()};
  }
  std::string shelf_formula() {
    const Json f = js(
        "const f = document.querySelector('[data-testid=shelf-formula]');"
        "return f ? f.textContent : ''");
    return f.get<std::string>();
  }
  bool formula_becomes(const std::string& text) {
    return wait_for(
        "const f = document.querySelector('[data-testid=shelf-formula]');"
        "return !!f && f.textContent == arguments[0]",
        30s, {text});
  }
  void add_card(const std::string& id) {
    ASSERT_TRUE(wait_for("const c = document.querySelector(arguments[0]); return !!c && !c.disabled",
                         10s, {"[data-card='" + id + "']"}))
        << page_text();
    // The cards scroll inside the shelf, under its Generate button, as a user scrolls them.
    js("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})",
       {"[data-card='" + id + "']"});
    session->click("[data-card='" + id + "']");
  }
  bool card_done(const std::string& id) {
    return wait_for("return !!document.querySelector(arguments[0])", 20s,
                    {"[data-card='" + id + "'][data-done]"});
  }
  std::set<std::string> videos_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().extension() == ".mp4") names.insert(e.path().filename().string());
    return names;
  }
  Json onboarding() { return read_json(data / "onboarding.json"); }
  bool onboarding_has(const std::string& key, const Json& value) {
    return gui::wait_until(
        [&] {
          const Json o = onboarding();
          return o.is_object() && o.contains(key) && o[key] == value;
        },
        15s);
  }
  // The open dialog's text as written (shown in capitals where styled so).
  bool dialog_has(const std::string& text) {
    return wait_for(
        "const d = document.querySelector('[role=dialog]');"
        "return !!d && d.textContent.includes(arguments[0])",
        10s, {text});
  }
  int project_count() {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data / "projects", ec)) n += e.is_directory() ? 1 : 0;
    return n;
  }
  fs::path tmp, messages;
};

TEST_F(Demo, GettingStartedBuildsTheDemoWhoseShelfAndGenerateWorkAndAnOwnClipAdoptsIt) {
  start();
  const Json demo_dir = invoke("get_demo_dir");
  ASSERT_TRUE(demo_dir.contains("ok")) << demo_dir.dump();
  const std::string demo = demo_dir["ok"].get<std::string>();
  ASSERT_NO_FATAL_FAILURE(getting_started());
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=demo-shelf]')", 30s))
      << page_text();
  EXPECT_EQ(shelf_formula(), "1 × 1 × 1 = 1");
  EXPECT_EQ(js("return document.querySelector('[title=\"Rename project\"]').textContent"),
            "Demo Project");
  // One start clip a section, from the demo folder, each with its thumbnail.
  ASSERT_TRUE(wait_for(
      "const cols = [...document.querySelectorAll('[data-testid=section-column]')];"
      "return cols.length == 3 && cols.every(c => { const i = c.querySelectorAll('img');"
      "  return i.length == 1 && i[0].complete && i[0].naturalWidth > 0 })",
      30s))
      << page_text();
  ASSERT_TRUE(onboarding_has("demo_loaded", true));
  EXPECT_EQ(onboarding()["own_project_started"], false);

  ASSERT_NO_FATAL_FAILURE(add_card("more:hook"));
  ASSERT_TRUE(formula_becomes("3 × 1 × 1 = 3")) << shelf_formula();
  ASSERT_NO_FATAL_FAILURE(add_card("headline"));
  ASSERT_TRUE(formula_becomes("6 × 1 × 1 = 6")) << shelf_formula();
  ASSERT_NO_FATAL_FAILURE(add_card("more:body"));
  ASSERT_TRUE(formula_becomes("6 × 2 × 1 = 12")) << shelf_formula();
  ASSERT_NO_FATAL_FAILURE(add_card("more:cta"));
  ASSERT_TRUE(formula_becomes("6 × 2 × 2 = 24")) << shelf_formula();
  EXPECT_EQ(js("return document.querySelector('[data-testid=formula]').textContent"),
            "6 × 2 × 2 = 24");
  ASSERT_NO_FATAL_FAILURE(add_card("transition"));
  EXPECT_TRUE(card_done("transition"));
  ASSERT_NO_FATAL_FAILURE(add_card("unique"));
  EXPECT_TRUE(card_done("unique"));
  EXPECT_TRUE(wait_for_text("unique clips"));
  // Without a speech model the captions card offers the model instead of switching captions on.
  ASSERT_NO_FATAL_FAILURE(add_card("captions"));
  ASSERT_TRUE(wait_for("const d = document.querySelector('[role=dialog]');"
                       "return !!d && d.textContent.includes(arguments[0])",
                       10s, {"Captions are made on this computer"}))
      << page_text();
  session->send_keys(js("return document.body"), "\uE00C");
  ASSERT_TRUE(wait_for("return !document.querySelector('[role=dialog]')", 10s));
  EXPECT_EQ(js("return document.querySelectorAll('[data-testid=shelf-card][data-done]').length"),
            6);
  ASSERT_TRUE(settled("[data-testid=demo-shelf]"));
  keep_screenshot("demo-shelf");

  // Generate renders the first four into the scratch folder without asking for one.
  EXPECT_EQ(js("return document.querySelector('[data-testid=shelf-generate]').textContent"),
            "Generate 24 demo clips");
  session->click("[data-testid=shelf-generate]");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=first-batch]')", 180s))
      << page_text();
  EXPECT_EQ(videos_in(tmp / "montavo_demo_output"),
            (std::set<std::string>{"video_0001.mp4", "video_0002.mp4", "video_0003.mp4",
                                   "video_0004.mp4"}));
  EXPECT_TRUE(dialog_has("4 of 24 ready · paused"));
  click("[role=dialog] button", "Show the result");
  ASSERT_TRUE(onboarding_has("demo_generated", true));
  EXPECT_FALSE(onboarding()["own_generated"] == true);
  EXPECT_EQ(page_text().find("Enjoying Montavo?"), std::string::npos);
  EXPECT_EQ(project_count(), 0) << "the demo is never stored";
  session->send_keys(js("return document.body"), "\uE00C");  // Escape closes the wall
  ASSERT_TRUE(wait_for("return !document.querySelector('[data-testid=videos-wall]')", 10s));

  // An own clip turns the demo into a new library project.
  const auto clips = make_clips({"mine"});
  answer_next_dialog(Json::array({clips[0].string()}));
  session->click(column(0) + " [data-testid=add-clips]");
  ASSERT_TRUE(wait_for("return !document.querySelector('[data-testid=demo-shelf]')", 30s))
      << page_text();
  EXPECT_EQ(js("return document.querySelector('[title=\"Rename project\"]').textContent"),
            "Untitled Project");
  ASSERT_TRUE(onboarding_has("own_project_started", true));
  const Json doc = saved_document([](const Json& d) {
    return d.value("name", "") == "Untitled Project" && d["sections"][0]["clips"].size() == 4;
  });
  ASSERT_TRUE(doc.is_object()) << page_text();
  EXPECT_EQ(doc["sections"][0]["clips"][3]["path"], clips[0].string());
  EXPECT_EQ(doc["sections"][0]["clips"][0]["path"].get<std::string>().rfind(demo, 0), 0u);
  EXPECT_EQ(doc["settings"]["uniqueness"]["enabled"], true);
}

TEST_F(Demo, ADemoThatCannotBeBuiltShowsWhyAndBringsTheOwnProjectBack) {
  // The scratch folder's place is taken by a file, so the demo has no output folder.
  std::ofstream(tmp / "montavo_demo_output") << "in the way";
  // An own run has rendered before, so Getting started may leave the project.
  std::ofstream(data / "onboarding.json") << R"({"own_generated": true})";
  const auto clips = make_clips({"own"});
  start();
  ASSERT_NO_FATAL_FAILURE(open_new_project());
  ASSERT_NO_FATAL_FAILURE(add_clips(0, {clips[0]}));
  const Json before = saved_document([](const Json& d) { return d["sections"][0]["clips"].size() == 1; });
  ASSERT_TRUE(before.is_object());

  answer_next_dialog(nullptr);  // the error box
  ASSERT_NO_FATAL_FAILURE(getting_started());
  // The whole record: the app creates the file before it writes the text.
  std::string shown;
  ASSERT_TRUE(gui::wait_until(
      [&] {
        shown = test_common::read_file(messages);
        return shown.find("\n---\n") != std::string::npos;
      },
      30s))
      << page_text();
  EXPECT_EQ(shown.rfind("Couldn't open the demo project.\n\nFailed to create temp dir: ", 0), 0u)
      << shown;
  EXPECT_EQ(js("return !!document.querySelector('[data-testid=demo-shelf]')"), false);
  EXPECT_EQ(js("return document.querySelector('[title=\"Rename project\"]').textContent"),
            "Untitled Project");
  EXPECT_EQ(js("return document.querySelectorAll('[data-testid=section-column] img').length"), 1);
  EXPECT_FALSE(onboarding().value("demo_loaded", false));

  // The project is current again: an edit reaches its library copy.
  click("button", "Rename project");
  ASSERT_TRUE(wait_for("return !!document.querySelector('header input')", 5s)) << page_text();
  session->send_keys(js("return document.querySelector('header input')"),
                     std::string("\uE009") + "a" + "\uE009" + "Mine" + "\uE007");
  const Json after = saved_document([](const Json& d) { return d.value("name", "") == "Mine"; });
  EXPECT_EQ(after.value("name", ""), "Mine");
  EXPECT_EQ(after["sections"][0]["clips"][0]["path"], clips[0].string());
}

TEST_F(Demo, TheReviewPromptFollowsOnlyAnOwnRunOfFiveWithoutFailures) {
  const auto clips = make_clips({"a", "b", "c", "d", "e"});
  const fs::path out = dir / "renders";
  fs::create_directories(out);
  start();
  ASSERT_NO_FATAL_FAILURE(open_new_project());
  ASSERT_NO_FATAL_FAILURE(remove_section(2));
  ASSERT_NO_FATAL_FAILURE(remove_section(1));
  ASSERT_NO_FATAL_FAILURE(add_clips(0, {clips[0], clips[1], clips[2], clips[3]}));

  // Four videos: marked as an own run, no prompt.
  answer_next_dialog(out.string());
  session->click("[data-testid=generate]");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=result-chip]')", 120s))
      << page_text();
  ASSERT_TRUE(onboarding_has("own_generated", true));
  EXPECT_EQ(videos_in(out).size(), 4u);
  EXPECT_EQ(page_text().find("Enjoying Montavo?"), std::string::npos);

  // Five: the prompt; Maybe later puts it off.
  answer_next_dialog(Json::array({clips[4].string()}));
  session->click(column(0) + " [data-testid=add-clips]");
  ASSERT_TRUE(wait_for("return document.querySelectorAll(arguments[0] + ' img').length == 5", 30s,
                       {column(0)}))
      << page_text();
  session->click("[data-testid=generate]");
  ASSERT_TRUE(wait_for_text("Enjoying Montavo?", 120s)) << page_text();
  EXPECT_EQ(videos_in(out).size(), 5u);
  EXPECT_TRUE(dialog_has("First batch done"));
  ASSERT_TRUE(settled("[role=dialog]"));
  keep_screenshot("review-prompt");
  click("[role=dialog] button", "Maybe later");
  ASSERT_TRUE(wait_for("return !document.body.innerText.includes('Enjoying Montavo?')", 10s));
  ASSERT_TRUE(gui::wait_until(
      [&] {
        const Json o = onboarding();
        return o.is_object() && o.value("rate_prompt_next_at", Json()).is_string();
      },
      15s));
  EXPECT_FALSE(onboarding().value("rate_prompt_shown", false));
}

}  // namespace
}  // namespace editor_test
