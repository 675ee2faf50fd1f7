#pragma once
// Steps on the board of the real app that several editor suites take: clips made
// at test time, a new project, sections removed, clips added through the file
// dialog (scripted answers of test builds).
#include <set>
#include <string>
#include <vector>

#include "editor_app.hpp"

namespace editor_test {

class BoardApp : public EditorApp {
 protected:
  // Small clips made at test time, all at once: test pictures of different hues,
  // or the lavfi source `video` when one is given.
  std::vector<fs::path> make_clips(const std::vector<std::string>& names,
                                   const std::string& video = {}) {
    fs::create_directories(dir / "clips");
    std::vector<fs::path> paths;
    std::vector<gui::Child> jobs;
    int hue = 0;
    for (const auto& name : names) {
      paths.push_back(dir / "clips" / (name + ".mp4"));
      jobs.emplace_back(std::vector<std::string>{
          "ffmpeg",
          "-v",
          "error",
          "-f",
          "lavfi",
          "-i",
          video.empty()
              ? "testsrc2=size=160x284:rate=25:duration=1,hue=h=" + std::to_string(hue += 70)
              : video,
          "-f",
          "lavfi",
          "-i",
          "sine=frequency=440:duration=1",
          "-c:v",
          "libx264",
          "-preset",
          "ultrafast",
          "-pix_fmt",
          "yuv420p",
          "-c:a",
          "aac",
          "-shortest",
          paths.back().string()});
    }
    for (auto& job : jobs) EXPECT_EQ(job.wait(30s), 0);
    return paths;
  }

  void open_new_project() {
    click("button", "New project");
    ASSERT_TRUE(
        wait_for("return document.querySelectorAll('[data-testid=section-column]').length "
                 "== 3",
                 10s))
        << page_text();
  }
  std::string column(int i) {
    return "[data-testid=section-column]:nth-of-type(" + std::to_string(i + 1) + ")";
  }
  int section_count() {
    return js("return document.querySelectorAll('[data-testid=section-column]').length").get<int>();
  }
  void remove_section(int i) {
    const int before = section_count();
    session->click(column(i) + " [data-testid=section-menu]");
    click("[role=menuitem]", "Remove section");
    ASSERT_TRUE(gui::wait_until([&] { return section_count() == before - 1; }, 5s)) << page_text();
  }
  // The file dialog of "Add Clips", answered with these files.
  void add_clips(int i, const std::vector<fs::path>& clips) {
    Json chosen = Json::array();
    for (const auto& c : clips) chosen.push_back(c.string());
    ASSERT_EQ(invoke("dialog:script", {{"answers", Json::array({chosen})}}),
              Json({{"ok", nullptr}}));
    session->click(column(i) + " [data-testid=add-clips]");
    // Each clip is probed and gets its thumbnail before it shows.
    ASSERT_TRUE(
        wait_for("return document.querySelectorAll(arguments[0] + ' img').length == "
                 "arguments[1] && [...document.querySelectorAll(arguments[0] + ' img')]"
                 "  .every(i => i.complete && i.naturalWidth > 0)",
                 20s, {column(i), clips.size()}))
        << page_text();
  }
  // The next folder dialog answers `folder`.
  void answer_next_dialog(const Json& answer) {
    ASSERT_EQ(invoke("dialog:script", {{"answers", Json::array({answer})}}),
              Json({{"ok", nullptr}}));
  }
  // Keeps every render job the page sends, as the page sent it. The bridge posts
  // through this handler object, so wrapping its postMessage sees every call.
  void capture_jobs() {
    js(R"JS(
      if (window.__jobs) return;
      window.__jobs = [];
      const h = window.webkit.messageHandlers.montavo;
      const post = h.postMessage.bind(h);
      h.postMessage = (m) => {
        try {
          const o = JSON.parse(m);
          if (o.cmd === 'generate_combinations') window.__jobs.push(o.args.config);
        } catch (e) {}
        return post(m);
      };
    )JS");
  }
  Json last_job() { return js("return window.__jobs.at(-1) ?? null"); }

  void generate_into(const fs::path& out, const std::string& chip) {
    answer_next_dialog(out.string());
    session->click("[data-testid=generate]");
    ASSERT_TRUE(
        wait_for("const c = document.querySelector('[data-testid=result-chip]');"
                 "return c && c.textContent",
                 120s))
        << page_text();
    EXPECT_EQ(js("return document.querySelector('[data-testid=result-chip]').textContent"), chip);
  }

  void open_project_file(const fs::path& file) {
    answer_next_dialog(file.string());
    click("button", "Open from file…");
    ASSERT_TRUE(wait_for(
        "return document.querySelectorAll('[data-testid=section-column]').length == 1", 20s))
        << page_text();
  }

  std::set<std::string> files_in(const fs::path& folder, const std::string& ext = ".mp4") {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ext) names.insert(e.path().filename().string());
    return names;
  }
};

}  // namespace editor_test
