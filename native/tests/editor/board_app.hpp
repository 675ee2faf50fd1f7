#pragma once
// The editor on its board: clips made at test time, a new project, sections and
// clips added through the scripted file dialog, and real pointer drags.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "editor_app.hpp"

namespace editor_test {

// A clip to make: its name, its sound as a lavfi source ("" for no audio stream)
// and its length in seconds.
// An audio filter (`af`) shapes that sound, e.g. "volume=0.05".
struct ClipSpec {
  std::string name;
  std::string audio = "sine=frequency=440";
  double secs = 1;
  std::string af = "";
};

class BoardApp : public EditorApp {
 protected:
  // Small clips made at test time, all at once.
  std::vector<fs::path> make_clips(const std::vector<ClipSpec>& specs) {
    fs::create_directories(dir / "clips");
    std::vector<fs::path> paths;
    std::vector<gui::Child> jobs;
    int hue = 0;
    for (const auto& spec : specs) {
      const std::string secs = std::to_string(spec.secs);
      paths.push_back(dir / "clips" / (spec.name + ".mp4"));
      std::vector<std::string> cmd{
          "ffmpeg",
          "-v",
          "error",
          "-f",
          "lavfi",
          "-i",
          "testsrc2=size=160x284:rate=25:duration=" + secs + ",hue=h=" + std::to_string(hue += 70)};
      if (!spec.audio.empty()) {
        const std::string sep = spec.audio.find('=') == std::string::npos ? "=" : ":";
        cmd.insert(cmd.end(),
                   {"-f", "lavfi", "-i", spec.audio + sep + "duration=" + secs, "-c:a", "aac"});
        if (!spec.af.empty()) cmd.insert(cmd.end(), {"-af", spec.af});
      }
      cmd.insert(cmd.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                             "-shortest", paths.back().string()});
      jobs.emplace_back(cmd);
    }
    for (auto& job : jobs) EXPECT_EQ(job.wait(30s), 0);
    return paths;
  }
  std::vector<fs::path> make_clips(const std::vector<std::string>& names) {
    std::vector<ClipSpec> specs;
    for (const auto& n : names) specs.push_back({n});
    return make_clips(specs);
  }

  // Help → "Getting started".
  void getting_started() {
    click("button", "Help");
    const Json entry = js(
        "return [...document.querySelectorAll('[role=dialog] button')]"
        "  .find(b => b.innerText.startsWith('Getting started')) || null");
    ASSERT_FALSE(entry.is_null()) << page_text();
    session->click_element(entry);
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
  // A new project cut down to Hook and Body, two clips each, through the file dialog.
  void open_two_by_two(const std::vector<fs::path>& clips) {
    start();
    open_new_project();
    ASSERT_NO_FATAL_FAILURE(remove_section(2));
    ASSERT_NO_FATAL_FAILURE(add_clips(0, {clips[0], clips[1]}));
    ASSERT_NO_FATAL_FAILURE(add_clips(1, {clips[2], clips[3]}));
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
  // A black clip with sound, so that a frame of a render is the overlay over black.
  fs::path black_clip(const std::string& size, const std::string& secs) {
    fs::create_directories(dir / "clips");
    const fs::path clip = dir / "clips" / "black.mp4";
    gui::Child job({"ffmpeg",
                    "-v",
                    "error",
                    "-f",
                    "lavfi",
                    "-i",
                    "color=c=black:size=" + size + ":rate=25:duration=" + secs,
                    "-f",
                    "lavfi",
                    "-i",
                    "sine=frequency=440:duration=" + secs,
                    "-c:v",
                    "libx264",
                    "-preset",
                    "ultrafast",
                    "-pix_fmt",
                    "yuv420p",
                    "-c:a",
                    "aac",
                    "-shortest",
                    clip.string()});
    EXPECT_EQ(job.wait(30s), 0);
    return clip;
  }
  std::vector<fs::path> videos_in(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".mp4") out.push_back(e.path());
    return out;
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

  // Generate into `out` (the folder dialog's answer) until the result chip shows,
  // reading `chip` when one is given.
  void generate_into(const fs::path& out, const std::string& chip = {}) {
    answer_next_dialog(out.string());
    session->click("[data-testid=generate]");
    ASSERT_TRUE(
        wait_for("const c = document.querySelector('[data-testid=result-chip]');"
                 "return c && c.textContent",
                 120s))
        << page_text();
    if (!chip.empty()) {
      EXPECT_EQ(js("return document.querySelector('[data-testid=result-chip]').textContent"),
                chip);
    }
  }

  void open_project_file(const fs::path& file) {
    answer_next_dialog(file.string());
    click("button", "Open from file…");
    ASSERT_TRUE(wait_for(
        "return document.querySelectorAll('[data-testid=section-column]').length == 1", 20s))
        << page_text();
  }
  // The next folder dialog answers `folder`.
  void answer_next_dialog(const Json& answer) {
    ASSERT_EQ(invoke("dialog:script", {{"answers", Json::array({answer})}}),
              Json({{"ok", nullptr}}));
  }
  // The element's animations have finished (looping ones aside): ready for a picture.
  bool settled(const std::string& css) {
    return wait_for(
        "const d = document.querySelector(arguments[0]);"
        "return !!d && d.getAnimations({subtree: true}).every(a => "
        "  a.playState == 'finished' || a.effect.getTiming().iterations == Infinity)",
        5s, {css});
  }
  // The centre of the first element matching `css`, in viewport pixels.
  std::pair<int, int> centre(const std::string& css) {
    const Json r =
        js("const e = document.querySelector(arguments[0]); if (!e) return null;"
           "const b = e.getBoundingClientRect();"
           "return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]",
           {css});
    if (r.is_null()) throw std::runtime_error("nothing matches " + css);
    return {r[0].get<int>(), r[1].get<int>()};
  }
  // A real press, moves and release of the mouse through the given points.
  void drag(const std::vector<std::pair<int, int>>& points) {
    session->pointer_path(points);
  }
  // Mean loudness in dB of a stretch of a file's sound.
  double mean_volume(const fs::path& file, double from, double secs) {
    const fs::path log = dir / "volume.log";
    gui::Child job(
        std::vector<std::string>{"sh", "-c",
                                 "ffmpeg -hide_banner -ss " + std::to_string(from) + " -t " +
                                     std::to_string(secs) + " -i '" + file.string() +
                                     "' -af volumedetect -vn -f null - 2> '" + log.string() + "'"});
    EXPECT_EQ(job.wait(30s), 0);
    const std::string text = test_common::read_file(log);
    const auto at = text.find("mean_volume:");
    if (at == std::string::npos) return -200;
    return std::stod(text.substr(at + 12));
  }
  // The text of a CSV export once all its `lines` (header included) are in: the
  // command writes the file in place, so it exists before it is whole.
  std::string exported_csv(const fs::path& file, std::size_t lines) {
    std::string text;
    gui::wait_until(
        [&] {
          text = test_common::read_file(file);
          return text.ends_with('\n') &&
                 static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) == lines;
        },
        10s);
    return text;
  }

  // The one project's document as the library stores it, once it satisfies `ready`
  // after the save that Ctrl+S asks for.
  Json saved_document(const std::function<bool(const Json&)>& ready) {
    session->send_keys(js("return document.body"), std::string("\uE009") + "s");
    Json doc;
    gui::wait_until(
        [&] {
          std::error_code ec;
          for (const auto& e : fs::directory_iterator(data / "projects", ec)) {
            const fs::path file = e.path() / "project.vcproj";
            if (fs::exists(file)) doc = read_json(file);
          }
          return !doc.is_null() && !doc.is_discarded() && ready(doc);
        },
        10s);
    return doc;
  }
};

}  // namespace editor_test
