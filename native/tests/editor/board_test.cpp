// The board, a run, the videos wall, the CSV and the demo's first batch in the
// real app: clips come in through the file dialog (scripted answers of test
// builds) and ffmpeg renders for real.
#include <algorithm>
#include <set>

#include "board_app.hpp"

namespace editor_test {
namespace {

class Board : public BoardApp {
 protected:
  // Records every progress text the bottom bar shows from now on.
  void watch_progress() {
    js("window.__progress = [];"
       "new MutationObserver(() => {"
       "  const p = document.querySelector('[data-testid=progress-text]');"
       "  if (p && window.__progress.at(-1) !== p.textContent) "
       "window.__progress.push(p.textContent);"
       "}).observe(document.body, {subtree: true, childList: true, characterData: true});");
  }
  std::set<std::string> files_in(const fs::path& folder, const std::string& ext = ".mp4") {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ext) names.insert(e.path().filename().string());
    return names;
  }
  // Every video of the wall has played past its start.
  bool wall_plays(std::size_t count) {
    return wait_for(
        "const v = [...document.querySelectorAll('[data-testid=videos-wall] video')];"
        "return v.length == arguments[0] && v.every(x => x.currentTime > 0.2 && "
        "!x.paused && !x.error)",
        20s, {count});
  }
};

// The first column of a CSV line (no field of these names holds a comma or quote).
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> cells;
    std::istringstream cells_in(line);
    for (std::string cell; std::getline(cells_in, cell, ',');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

TEST_F(Board, TwoByTwoRendersFourVideosThatTheWallPlaysAndTheCsvNames) {
  const auto clips = make_clips({"hook-a", "hook-b", "body-a", "body-b"});
  const fs::path out = dir / "renders";
  fs::create_directories(out);
  ASSERT_NO_FATAL_FAILURE(open_two_by_two(clips));
  EXPECT_EQ(js("return document.querySelector('[data-testid=formula]').textContent"), "2 × 2 = 4");
  EXPECT_EQ(js("return document.querySelector('[data-testid=combination-count]').textContent"),
            "4");
  // The picture once every thumbnail is decoded and the cards have come in.
  EXPECT_EQ(session->execute_async(
                "const done = arguments[0];"
                "Promise.all([...document.querySelectorAll('[data-testid=board] img')]"
                "  .map(i => i.decode())).then(() => done(true), e => done(String(e)));"),
            true);
  ASSERT_TRUE(settled("[data-testid=board]"));
  keep_screenshot("board");

  // The manifest before the render names the files the window expects.
  const fs::path before = dir / "before.csv";
  answer_next_dialog(before.string());
  click("header button", "Settings");
  click("[role=menuitem]", "Export CSV…");
  const std::string before_text = exported_csv(before, 5);
  ASSERT_EQ(csv_rows(before_text).size(), 5u) << before_text;

  // Generate asks for the output folder first.
  watch_progress();
  ASSERT_NO_FATAL_FAILURE(generate_into(out, "Generated 4 videos"));
  // The bar counted the videos up while they were made.
  const auto progress = js("return window.__progress").get<std::vector<std::string>>();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().substr(progress.back().find('/')), "/4");
  // Every control of the bar keeps its label on one line, side by side, inside the window.
  EXPECT_EQ(js(R"JS(
    const bar = document.querySelector('[data-testid=bottom-bar]');
    const parts = [...bar.querySelectorAll('button, [data-testid=result-chip]')];
    const lines = (p) => {
      const r = document.createRange();
      r.selectNodeContents(p);
      return new Set([...r.getClientRects()].filter(b => b.width > 0).map(b => Math.round(b.top))).size;
    };
    const bad = parts.filter(p => lines(p) > 1 || p.getBoundingClientRect().right > innerWidth)
                     .map(p => p.textContent);
    const boxes = parts.map(p => p.getBoundingClientRect());
    for (let i = 1; i < boxes.length; ++i)
      if (boxes[i].left < boxes[i - 1].right - 0.5) bad.push('overlap: ' + parts[i].textContent);
    return bad;
  )JS"),
            Json::array());
  const auto rendered = files_in(out);
  EXPECT_EQ(rendered, (std::set<std::string>{"video_0001.mp4", "video_0002.mp4", "video_0003.mp4",
                                             "video_0004.mp4"}));

  click("[data-testid=bottom-bar] button", "View videos");
  ASSERT_TRUE(wall_plays(4)) << page_text();
  EXPECT_EQ(js("return document.querySelectorAll('[data-testid=wall-tile]').length"), 4);
  ASSERT_TRUE(settled("[data-testid=videos-wall]"));
  keep_screenshot("videos-wall");
  click("[data-testid=videos-wall] button", "Close");
  ASSERT_TRUE(wait_for("return !document.querySelector('[data-testid=videos-wall]')", 5s));

  // The manifest names exactly the files on disk.
  const fs::path csv = dir / "manifest.csv";
  answer_next_dialog(csv.string());
  click("[data-testid=bottom-bar] button", "Export CSV");
  const auto rows = csv_rows(exported_csv(csv, 5));
  ASSERT_EQ(rows.size(), 5u) << test_common::read_file(csv);
  EXPECT_EQ(rows[0].at(0), "filename");
  EXPECT_EQ(rows[0].at(1), "filepath");
  std::set<std::string> named;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    named.insert(rows[i].at(0));
    EXPECT_EQ(rows[i].at(1), (out / rows[i].at(0)).string());
  }
  EXPECT_EQ(named, rendered);
  // And the window's names before the render are the very names the render wrote.
  std::set<std::string> expected;
  const auto before_rows = csv_rows(before_text);
  for (std::size_t i = 1; i < before_rows.size(); ++i) expected.insert(before_rows[i].at(0));
  EXPECT_EQ(expected, rendered) << test_common::read_file(before);
}

TEST_F(Board, AClipGoneFromDiskFailsItsVideosAndTheErrorsDialogSaysSo) {
  const auto clips = make_clips({"hook-a", "hook-b", "body-a", "body-b"});
  const fs::path out = dir / "renders";
  fs::create_directories(out);
  ASSERT_NO_FATAL_FAILURE(open_two_by_two(clips));
  // Moved away after it was added: the two videos that use it cannot be made.
  fs::remove(clips[3]);
  answer_next_dialog(out.string());
  session->click("[data-testid=generate]");
  ASSERT_TRUE(
      wait_for("const d = document.querySelector('[role=dialog]');"
               "return d && d.textContent.includes('Generation Errors')",
               90s))
      << page_text();
  const std::string text = js("return document.querySelector('[role=dialog]').textContent");
  EXPECT_NE(text.find("2 of 4 combinations failed."), std::string::npos) << text;
  EXPECT_NE(text.find("This usually means source clip files were moved or deleted from disk."),
            std::string::npos)
      << text;
  EXPECT_EQ(js("return document.querySelectorAll('[data-testid=errors-list] > *').length"), 2);
  EXPECT_EQ(files_in(out).size(), 2u);
  ASSERT_TRUE(settled("[role=dialog]"));
  keep_screenshot("generation-errors");
  click("[role=dialog] button", "OK");
  ASSERT_TRUE(wait_for("return !document.querySelector('[role=dialog]')", 5s));
  EXPECT_EQ(js("return document.querySelector('[data-testid=result-chip]').textContent"),
            "Generated 2 videos (2 failed)");
}

TEST_F(Board, ADemoBoardRendersTheFirstBatchOfFourAndOffersTheRest) {
  start();
  const Json demo_dir = invoke("get_demo_dir");
  ASSERT_TRUE(demo_dir.contains("ok")) << demo_dir.dump();
  const fs::path demo = demo_dir["ok"].get<std::string>();
  const fs::path out = dir / "renders";
  fs::create_directories(out);
  open_new_project();
  // 3 × 2 × 2 = 12 combinations of the demo's own clips.
  add_clips(0, {demo / "hook-1.mp4", demo / "hook-2.mp4", demo / "hook-3.mp4"});
  add_clips(1, {demo / "body-1.mp4", demo / "body-2.mp4"});
  add_clips(2, {demo / "cta-1.mp4", demo / "cta-2.mp4"});
  EXPECT_EQ(js("return document.querySelector('[data-testid=formula]').textContent"),
            "3 × 2 × 2 = 12");

  answer_next_dialog(out.string());
  session->click("[data-testid=generate]");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=first-batch]')", 90s))
      << page_text();
  // The four most varied come first and carry the first four numbers.
  EXPECT_EQ(files_in(out), (std::set<std::string>{"video_0001.mp4", "video_0002.mp4",
                                                  "video_0003.mp4", "video_0004.mp4"}));
  const std::string text = js("return document.querySelector('[role=dialog]').textContent");
  EXPECT_NE(text.find("4 of 12 ready · paused"), std::string::npos) << text;
  EXPECT_NE(text.find("Your first 4 clips are ready"), std::string::npos) << text;
  EXPECT_NE(text.find("Keep rendering · 8 more"), std::string::npos) << text;

  ASSERT_TRUE(settled("[role=dialog]"));
  keep_screenshot("first-batch");

  // "Show the result": the wall plays the four and offers the other eight.
  click("[role=dialog] button", "Show the result");
  ASSERT_TRUE(wall_plays(4)) << page_text();
  EXPECT_TRUE(wait_for_text("8 more combinations not rendered"));
  EXPECT_EQ(js("return document.querySelector('[data-testid=result-chip]').textContent"),
            "Generated 4 of 12 videos");
  ASSERT_TRUE(settled("[data-testid=videos-wall]"));
  keep_screenshot("videos-wall-first-batch");

  // The offer renders the other eight only when asked.
  EXPECT_FALSE(element("[data-testid=videos-wall] button", "Render them").is_null());
  EXPECT_EQ(files_in(out).size(), 4u);
}

}  // namespace
}  // namespace editor_test
