// A real MCP client (the official SDK) drives the open window through the real
// agent service: a project, clips, an undone step, an estimate and a render
// confirmed with its token, the job's status, text variants, the caption style
// and the project check, and a hand edit that makes the assistant's undo refuse;
// a chain of different agent steps walked back to the start and forward again;
// calls that outlive the page that had them; projects coming back through
// import (after a restart too), and the folder of demo renders kept from the
// user's own clips by any spelling.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>

#include <sys/stat.h>
#include <unistd.h>

#include "common/fixture.hpp"
#include "common/private_tmp.hpp"
#include "common/whisper_model.hpp"
#include "editor_app.hpp"
#include "support/process.hpp"

namespace {

using namespace editor_test;
using test_common::EnvGuard;

class AgentWindow : public EditorApp {
 protected:
  fs::path home;
  std::unique_ptr<EnvGuard> home_env;
  std::string url, key;

  void SetUp() override {
    EditorApp::SetUp();
    home = dir / "home";
    fs::create_directories(home / "clips");
    // The assistant may use the home folder; the app inherits it from here.
    home_env = std::make_unique<EnvGuard>("HOME", home.string());
  }
  void TearDown() override {
    EditorApp::TearDown();
    home_env.reset();
  }

  void start_agent() {
    start();
    Json info = invoke("set_agent_enabled", {{"enabled", true}})["ok"];
    ASSERT_EQ(info["running"], true) << info.dump();
    url = info["url"];
    key = invoke("agent_key")["ok"];
  }

  // One tool call through a fresh SDK client: the tool's text answer parsed as
  // JSON, or {"error": text} for a tool error or a client that ran out of time.
  Json call(const std::string& tool, const Json& arguments = Json::object(),
            std::chrono::seconds limit = std::chrono::seconds(200)) {
    Json spec = {{"transport", "http"},
                 {"url", url},
                 {"key", key},
                 {"steps", {{{"op", "call"}, {"name", tool}, {"arguments", arguments}}}}};
    auto r = support::process::run({.program = "node", .args = {MONTAVO_MCP_HARNESS, spec.dump()}},
                                   {.time_limit = limit});
    if (!r) return {{"error", r.error()}};
    auto lines = support::process::lines(r->out);
    if (lines.empty()) return {{"error", r->err}};
    Json out = Json::parse(lines.back(), nullptr, false);
    if (!out.is_object() || !out.contains("results")) return {{"error", out.dump() + r->err}};
    const Json& result = out["results"][0][0];
    std::string text = result["content"][0]["text"];
    if (result.value("isError", false)) return {{"error", text}};
    Json parsed = Json::parse(text, nullptr, false);
    return parsed.is_discarded() ? Json(text) : parsed;
  }

  // A 180x320 clip of `seconds` with a tone, in `folder` (the home's clips by default).
  fs::path clip(const std::string& name, int seconds, int frequency, const fs::path& folder = {}) {
    const std::string secs = std::to_string(seconds);
    return test_common::make_lavfi(
        (folder.empty() ? home / "clips" : folder) / name,
        "testsrc2=size=180x320:rate=30:duration=" + secs,
        "sine=frequency=" + std::to_string(frequency) + ":duration=" + secs);
  }

  // The open project's media as the assistant reads it: each section's clips
  // as [path, thumbnail, probed] and the paths of its sounds' takes, and
  // whether captions are on.
  Json project_media() {
    const Json state = call("get_state", {{"detail", "full"}});
    Json out = {{"captions", state["settings"]["captions"]["enabled"]},
                {"sections", Json::array()}};
    for (const Json& s : state.value("sections_full", Json::array())) {
      Json section = {{"name", s["name"]}, {"clips", Json::array()}, {"sounds", Json::array()}};
      for (const Json& c : s["clips"])
        section["clips"].push_back({c["path"], c.value("thumbnail", ""), c.contains("info")});
      for (const Json& snd : s.value("sounds", Json::array()))
        for (const Json& take : snd["takes"]) section["sounds"].push_back(take["path"]);
      out["sections"].push_back(section);
    }
    return out;
  }

  int columns() {
    return js("return document.querySelectorAll('[data-testid=section-column]').length").get<int>();
  }
};

TEST_F(AgentWindow, AnAssistantBuildsRendersAndUndoesButNeverOverTheUsersEdits) {
  std::vector<fs::path> clips;
  for (int i = 0; i < 3; ++i)
    clips.push_back(clip("c" + std::to_string(i) + ".mp4", 1, 300 + 100 * i));
  ASSERT_NO_FATAL_FAILURE(start_agent());

  Json state = call("get_state");
  ASSERT_EQ(state["screen"], "projects") << state.dump();
  ASSERT_EQ(state["project"], nullptr);

  state = call("new_project", {{"name", "From the agent"}});
  ASSERT_EQ(state["screen"], "board") << state.dump();
  ASSERT_EQ(state["project"]["name"], "From the agent");
  ASSERT_TRUE(wait_for_text("From the agent")) << page_text();
  ASSERT_EQ(state["sections"].size(), 3u);

  const char* names[] = {"Hook", "Body", "CTA"};
  for (int i = 0; i < 3; ++i) {
    Json added = call("import_clips", {{"section", names[i]}, {"paths", {clips[i].string()}}});
    ASSERT_EQ(added["clips"].size(), 1u) << added.dump();
    EXPECT_EQ(added["clips"][0]["probed"], true);
  }
  ASSERT_TRUE(wait_for("return document.querySelectorAll('[data-testid=section-column] img').length == 3", 20s))
      << page_text();

  // A step the board shows, then undone.
  Json section = call("add_section", {{"name", "Extra"}, {"index", 0}});
  ASSERT_EQ(section["name"], "Extra") << section.dump();
  ASSERT_TRUE(gui::wait_until([&] { return columns() == 4; }, 5s));
  Json undone = call("undo");
  ASSERT_FALSE(undone.contains("error")) << undone.dump();
  ASSERT_TRUE(gui::wait_until([&] { return columns() == 3; }, 5s)) << page_text();
  EXPECT_EQ(undone["undo_steps"], 3);

  // Estimate, then render with the token the estimate gave.
  Json est = call("estimate");
  ASSERT_EQ(est["videos"], 1) << est.dump();
  ASSERT_TRUE(est["confirm_token"].is_string());
  Json refused = call("generate", {{"confirm_token", "1-0"}, {"output_dir", (home / "out").string()}});
  EXPECT_EQ(refused["error"],
            "The project changed since that estimate (or the token is wrong). Call estimate again and "
            "confirm with the user.");
  fs::create_directories(home / "out");
  Json started = call("generate", {{"confirm_token", est["confirm_token"]}, {"output_dir", (home / "out").string()}});
  ASSERT_EQ(started["started"], true) << started.dump();
  Json job;
  ASSERT_TRUE(gui::wait_until(
      [&] {
        job = call("job_status");
        return job["status"] == "complete" || job["status"] == "error";
      },
      120s));
  ASSERT_EQ(job["status"], "complete") << job.dump();
  ASSERT_EQ(job["result"]["rendered"], 1) << job.dump();
  ASSERT_EQ(job["result"]["files"].size(), 1u);
  EXPECT_TRUE(fs::exists(job["result"]["files"][0].get<std::string>()));

  // A hook line too wide for the frame at its size, kept on one line: the check finds it.
  const std::string line(22, 'W');
  Json variants = call("set_text_variants",
                       {{"section", "Hook"}, {"variants", {{{"text", line}, {"preset", "hook_top"}, {"wrap", false}}}}});
  ASSERT_EQ(variants["target"], "Hook") << variants.dump();
  EXPECT_EQ(variants["variants"], Json({"Variant 1"}));
  ASSERT_TRUE(wait_for("return document.querySelector('[data-testid=section-column]').textContent.includes('\u00d71')", 5s))
      << page_text();

  Json style = call("set_caption_style", {{"preset", "boxed"}, {"position", "top"}, {"color", "#FFEE00"}});
  ASSERT_EQ(style, Json::object()) << style.dump();
  state = call("get_state");
  EXPECT_EQ(state["captions"]["preset"], "boxed") << state.dump();
  EXPECT_EQ(state["captions"]["position"], "top");
  Json wrong = call("set_caption_style", {{"highlight", "yellow"}});
  EXPECT_EQ(wrong["error"], "`highlight` must be \"#RRGGBB\".");

  Json lint = call("lint_project");
  ASSERT_TRUE(lint.contains("issues")) << lint.dump();
  EXPECT_EQ(lint["ok"], false) << lint.dump();
  bool too_wide = false;
  for (const Json& issue : lint["issues"])
    if (issue["rule"] == "overlay_too_wide") {
      too_wide = true;
      EXPECT_EQ(issue["severity"], "error");
      EXPECT_EQ(issue["message"], "section Hook \u00b7 Variant 1: \"" + line +
                                      "\" is wider than the frame; break it into lines or make it smaller.");
    }
  EXPECT_TRUE(too_wide) << lint.dump();

  // Undoing the style and the variants takes the board back.
  ASSERT_FALSE(call("undo").contains("error"));
  ASSERT_FALSE(call("undo").contains("error"));
  ASSERT_TRUE(wait_for("return !document.querySelector('[data-testid=section-column]').textContent.includes('\u00d71')", 5s))
      << page_text();
  EXPECT_EQ(call("get_state")["captions"]["preset"], "pop");

  // Another agent step, then the user adds a section by hand: undo refuses.
  ASSERT_FALSE(call("rename_section", {{"section", "CTA"}, {"name", "Call to action"}}).contains("error"));
  ASSERT_TRUE(wait_for_text("Call to action")) << page_text();
  session->click("[data-testid=add-section]");
  ASSERT_TRUE(gui::wait_until([&] { return columns() == 4; }, 5s));
  Json blocked = call("undo");
  EXPECT_EQ(blocked["error"],
            "The user changed the project after the last agent change, so undo would throw their edits "
            "away. Make the change you want instead.");
  EXPECT_EQ(columns(), 4);
  EXPECT_TRUE(wait_for_text("Call to action"));
  keep_screenshot("agent-window");
}

TEST_F(AgentWindow, AChainOfAgentStepsUndoesAndRedoesToTheStart) {
  const fs::path extra = clip("extra.mp4", 1, 500);
  const fs::path take = clip("take.mp4", 4, 700);
  ASSERT_NO_FATAL_FAILURE(start_agent());
  ASSERT_EQ(call("new_project", {{"name", "Chain"}})["screen"], "board");

  // The board as the assistant reads it: each section's name, clips and text variants.
  auto board = [&] {
    Json out = Json::array();
    const Json state = call("get_state", {{"detail", "full"}});
    for (const Json& s : state.value("sections_full", Json::array()))
      out.push_back({s["name"], s["clips"].size(), s.value("text_variants", Json::array()).size()});
    return out;
  };
  std::vector<Json> seen = {board()};
  ASSERT_EQ(seen[0].size(), 3u) << seen[0].dump();
  const std::pair<std::string, Json> steps[] = {
      {"add_section", {{"name", "Outro"}}},
      {"rename_section", {{"section", "Outro"}, {"name", "Ending"}}},
      {"import_clips", {{"section", "Ending"}, {"paths", {extra.string()}}}},
      {"split_recording",
       {{"path", take.string()},
        {"parts",
         {{{"section", "Hook"}, {"start", 0}, {"end", 2}},
          {{"section", "Recap"}, {"start", 2}, {"end", 4}}}}}},
      {"set_text_variants", {{"section", "Recap"}, {"variants", {{{"text", "Sale"}}}}}},
  };
  for (const auto& [tool, args] : steps) {
    Json done = call(tool, args);
    ASSERT_FALSE(done.contains("error")) << tool << ": " << done.dump();
    seen.push_back(board());
  }
  ASSERT_EQ(seen.back(),
            Json::parse(R"([["Hook",1,0],["Body",0,0],["CTA",0,0],["Ending",1,0],["Recap",1,1]])"));
  ASSERT_TRUE(gui::wait_until([&] { return columns() == 5; }, 5s)) << page_text();

  for (std::size_t i = seen.size() - 1; i > 0; --i) {
    Json undone = call("undo");
    ASSERT_FALSE(undone.contains("error"))
        << "undo of " << steps[i - 1].first << ": " << undone.dump();
    EXPECT_EQ(undone["undo_steps"], i - 1);
    ASSERT_EQ(board(), seen[i - 1]) << "after the undo of " << steps[i - 1].first;
  }
  EXPECT_EQ(call("undo")["error"], "Nothing to undo.");
  ASSERT_TRUE(gui::wait_until([&] { return columns() == 3; }, 5s)) << page_text();
  for (std::size_t i = 1; i < seen.size(); ++i) {
    Json redone = call("redo");
    ASSERT_FALSE(redone.contains("error"))
        << "redo of " << steps[i - 1].first << ": " << redone.dump();
    ASSERT_EQ(board(), seen[i]) << "after the redo of " << steps[i - 1].first;
  }
  ASSERT_TRUE(gui::wait_until([&] { return columns() == 5; }, 5s)) << page_text();

  // Only an edit by hand stops the chain.
  ASSERT_FALSE(call("undo").contains("error"));
  session->click("[data-testid=add-section]");
  ASSERT_TRUE(gui::wait_until([&] { return columns() == 6; }, 5s)) << page_text();
  EXPECT_EQ(
      call("undo")["error"],
      "The user changed the project after the last agent change, so undo would throw their edits "
      "away. Make the change you want instead.");
  keep_screenshot("agent-undo-chain");
}

// With the assistant kept to one folder, a project made in the app (clips whose
// thumbnails the window made in its own folder, a spoken voiceover, captions
// on) goes out through export_project and comes back whole through
// import_project.
TEST_F(AgentWindow, AProjectMadeHereComesBackWholeThroughImport) {
  const fs::path work = home / "work";
  fs::create_directories(work);
  std::vector<fs::path> clips;
  for (int i = 0; i < 2; ++i)
    clips.push_back(clip("c" + std::to_string(i) + ".mp4", 1, 300 + 200 * i, work));
  fs::create_directories(data / "models");
  test_common::write_whisper_model(data / "models" / "ggml-base.en-q5_1.bin");
  ASSERT_NO_FATAL_FAILURE(start_agent());
  Json folders = invoke("set_agent_folders", {{"folders", {work.string()}}});
  ASSERT_EQ(folders["ok"]["allowed_folders"], Json({work.string()})) << folders.dump();

  ASSERT_EQ(call("new_project", {{"name", "Round trip"}})["screen"], "board");
  Json added = call("import_clips",
                    {{"section", "Hook"}, {"paths", {clips[0].string(), clips[1].string()}}});
  ASSERT_EQ(added["clips"].size(), 2u) << added.dump();
  ASSERT_TRUE(wait_for(
      "return document.querySelectorAll('[data-testid=section-column] img').length == 2", 20s))
      << page_text();
  Json spoken = call("synthesize_voiceover", {{"text", "Welcome back"}, {"section", "Body"}});
  ASSERT_FALSE(spoken.contains("error")) << spoken.dump();
  Json captions = call("set_caption_style", {{"enabled", true}});
  ASSERT_FALSE(captions.contains("error")) << captions.dump();

  // What must come back: every clip with its thumbnail, every sound, the captions.
  const Json before = project_media();
  ASSERT_EQ(before["captions"], true) << before.dump();
  const Json& hook = before["sections"][0]["clips"];
  ASSERT_EQ(hook.size(), 2u) << before.dump();
  for (const Json& clip : hook) {
    EXPECT_EQ(fs::path(clip[1].get<std::string>()).parent_path(), "/tmp/montavo_thumbnails")
        << before.dump();
    EXPECT_EQ(clip[2], true);
  }
  ASSERT_EQ(before["sections"][1]["sounds"].size(), 1u) << before.dump();

  const fs::path file = work / "round.vcproj";
  Json exported = call("export_project", {{"path", file.string()}});
  ASSERT_FALSE(exported.contains("error")) << exported.dump();
  Json imported = call("import_project", {{"path", file.string()}});
  ASSERT_FALSE(imported.contains("error")) << imported.dump();
  EXPECT_EQ(imported["project"]["name"], "Round trip") << imported.dump();
  EXPECT_EQ(project_media(), before);
}

// A project made here comes back through import_project after a restart that
// emptied the temp folder, with its thumbnails made again in a thumbnail folder
// the window makes as its own. The app runs with a /tmp of its own, so that the
// thumbnail folder is this test's alone.
TEST_F(AgentWindow, AProjectMadeHereComesBackAfterARestartEmptiedTheTempFolder) {
  if (const std::string why = test_common::private_tmp_unavailable(); !why.empty())
    GTEST_SKIP() << "no /tmp of the app's own: " << why;
  const fs::path tmp = dir / "tmp", thumbnails = tmp / "montavo_thumbnails";
  fs::create_directories(tmp);
  program = (dir / "montavo-own-tmp").string();
  test_common::write_private_tmp_launcher(program, tmp, MONTAVO_EXECUTABLE,
                                          {dir, "/tmp/.X11-unix"});
  const fs::path work = home / "work";
  fs::create_directories(work);
  const fs::path clip = this->clip("c.mp4", 1, 440, work);
  ASSERT_NO_FATAL_FAILURE(start_agent());
  Json folders = invoke("set_agent_folders", {{"folders", {work.string()}}});
  ASSERT_EQ(folders["ok"]["allowed_folders"], Json({work.string()})) << folders.dump();
  ASSERT_EQ(call("new_project", {{"name", "Restarted"}})["screen"], "board");
  for (const char* section : {"Hook", "Body"})
    ASSERT_EQ(
        call("import_clips", {{"section", section}, {"paths", {clip.string()}}})["clips"].size(),
        1u);
  ASSERT_TRUE(wait_for(
      "return document.querySelectorAll('[data-testid=section-column] img').length == 2", 20s))
      << page_text();
  const Json before = project_media();
  for (const Json& section : before["sections"])
    for (const Json& c : section["clips"]) {
      const fs::path thumbnail = c[1].get<std::string>();
      ASSERT_EQ(thumbnail.parent_path(), "/tmp/montavo_thumbnails") << before.dump();
      ASSERT_TRUE(fs::is_regular_file(thumbnails / thumbnail.filename())) << thumbnail;
    }
  const fs::path file = work / "restarted.vcproj";
  ASSERT_FALSE(call("export_project", {{"path", file.string()}}).contains("error"));

  stop();
  fs::remove_all(thumbnails);
  ASSERT_NO_FATAL_FAILURE(start_agent());
  Json imported = call("import_project", {{"path", file.string()}});
  ASSERT_FALSE(imported.contains("error")) << imported.dump();
  EXPECT_EQ(imported["project"]["name"], "Restarted") << imported.dump();
  EXPECT_EQ(project_media(), before);
  // Each thumbnail made again, whole (a JPEG ends with its end-of-image marker).
  for (const Json& section : before["sections"])
    for (const Json& c : section["clips"]) {
      const fs::path again = thumbnails / fs::path(c[1].get<std::string>()).filename();
      EXPECT_TRUE(
          gui::wait_until([&] { return test_common::read_file(again).ends_with("\xFF\xD9"); }, 30s))
          << again;
    }
  // The cards show them again rather than the failed load of the missing files.
  EXPECT_TRUE(wait_for(
      "const pictures = [...document.querySelectorAll('[data-testid=section-column] img')];"
      "return pictures.length == 2 && pictures.every((p) => p.complete && p.naturalWidth > 0)",
      30s))
      << page_text();
  struct stat st {};
  ASSERT_EQ(::lstat(thumbnails.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The folder of demo renders, spelled with a trailing separator, with "." or
// through a link inside the assistant's folder, is no output folder for the
// user's own clips, whether the project names it or generate does: nothing is
// rendered into it.
TEST_F(AgentWindow, TheDemoRendersFolderByAnySpellingTakesNoOwnClips) {
  const fs::path work = home / "work", tmp = work / "tmp";
  fs::create_directories(tmp);
  // The app's temp folder inside the assistant's folder, so that every spelling
  // passes the folder check and comes to the window.
  extra_env.push_back("TMPDIR=" + tmp.string());
  const fs::path clip = this->clip("c.mp4", 1, 440, work);
  ASSERT_NO_FATAL_FAILURE(start_agent());
  Json folders = invoke("set_agent_folders", {{"folders", {work.string()}}});
  ASSERT_EQ(folders["ok"]["allowed_folders"], Json({work.string()})) << folders.dump();
  const fs::path scratch = invoke("get_temp_output_dir")["ok"].get<std::string>();
  ASSERT_EQ(scratch, tmp / "montavo_demo_output");
  fs::create_directory_symlink(scratch, work / "renders");
  const std::vector<std::string> spellings = {scratch.string() + "/",
                                              (tmp / "." / "montavo_demo_output").string(),
                                              (work / "renders").string()};

  ASSERT_EQ(call("new_project", {{"name", "Own"}})["screen"], "board");
  for (const char* section : {"Hook", "Body", "CTA"})
    ASSERT_EQ(
        call("import_clips", {{"section", section}, {"paths", {clip.string()}}})["clips"].size(),
        1u);
  const fs::path own = work / "own.vcproj";
  ASSERT_FALSE(call("export_project", {{"path", own.string()}}).contains("error"));
  Json doc = read_json(own);
  ASSERT_TRUE(doc.is_object());
  const std::string no_folder = "No output folder: pass output_dir.";
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    // Named by the project.
    doc["settings"]["output_dir"] = spelling;
    test_common::write_file(own, doc.dump());
    Json imported = call("import_project", {{"path", own.string()}});
    ASSERT_FALSE(imported.contains("error")) << imported.dump();
    Json est = call("estimate");
    EXPECT_EQ(est["missing"], Json({"No output folder: pass output_dir to generate."}))
        << est.dump();
    EXPECT_EQ(call("generate", {{"confirm_token", est["confirm_token"]}})["error"], no_folder);
    // Named by generate, for a project that renders elsewhere.
    doc["settings"]["output_dir"] = (work / "out").string();
    test_common::write_file(own, doc.dump());
    ASSERT_FALSE(call("import_project", {{"path", own.string()}}).contains("error"));
    est = call("estimate");
    EXPECT_EQ(est["missing"], Json::array()) << est.dump();
    EXPECT_EQ(call("generate",
                   {{"confirm_token", est["confirm_token"]}, {"output_dir", spelling}})["error"],
              no_folder);
  }
  EXPECT_EQ(call("job_status")["status"], "idle");
  EXPECT_TRUE(fs::is_empty(scratch));
}

// A project with a whole clip, clips trimmed at both ends and at each end
// alone, music and text overlays goes out through export_recipe and is rebuilt
// from it by apply_recipe, clip for clip.
TEST_F(AgentWindow, AnExportedRecipeRebuildsTheProject) {
  const fs::path whole = clip("whole.mp4", 1, 500);
  const fs::path talk = clip("talk.mp4", 6, 700);
  const fs::path song = test_common::make_lavfi(home / "clips" / "song.m4a", std::nullopt,
                                                "sine=frequency=440:duration=3");
  ASSERT_NO_FATAL_FAILURE(start_agent());
  ASSERT_EQ(call("new_project", {{"name", "Recipe"}})["screen"], "board");
  Json added = call("import_clips", {{"section", "Hook"}, {"paths", {whole.string()}}});
  ASSERT_EQ(added["clips"].size(), 1u) << added.dump();
  Json split = call("split_recording", {{"path", talk.string()},
                                        {"parts",
                                         {{{"section", "Hook"}, {"start", 0}, {"end", 2}},
                                          {{"section", "Body"}, {"start", 2}, {"end", 4}},
                                          {{"section", "CTA"}, {"start", 4}, {"end", 6}}}}});
  ASSERT_EQ(split["clips"].size(), 3u) << split.dump();
  const std::string body_clip = split["clips"][1]["id"];
  for (const Json& args :
       {Json{{"section", "Hook"}, {"variants", {{{"text", "Sale"}}}}},
        Json{{"clip", body_clip}, {"variants", {{{"text", "Now"}, {"preset", "hook_top"}}}}}}) {
    Json set = call("set_text_variants", args);
    ASSERT_FALSE(set.contains("error")) << set.dump();
  }
  Json group =
      call("set_audio_group",
           {{"from", "Hook"}, {"to", "Body"}, {"tracks", {song.string()}}, {"music_volume", 40}});
  ASSERT_FALSE(group.contains("error")) << group.dump();

  // The project as it must come back: everything but the ids.
  std::vector<std::string> ids;
  auto project = [&] {
    const Json state = call("get_state", {{"detail", "full"}});
    ids.clear();
    auto variants = [](const Json& list) {
      Json out = Json::array();
      for (Json v : list) {
        v.erase("id");
        for (Json& layer : v["layers"]) layer.erase("id");
        out.push_back(v);
      }
      return out;
    };
    Json out = {{"sections", Json::array()}, {"music", Json::array()}};
    for (const Json& s : state.value("sections_full", Json::array())) {
      Json section = {{"name", s["name"]},
                      {"variants", variants(s.value("text_variants", Json::array()))},
                      {"exit", s.value("exit_transition", Json())},
                      {"clips", Json::array()}};
      for (const Json& c : s["clips"]) {
        ids.push_back(c["id"]);
        section["clips"].push_back(
            {{"path", c["path"]},
             {"name", c["display_name"]},
             {"start", c.value("trim_start_secs", Json())},
             {"end", c.value("trim_end_secs", Json())},
             {"variants", variants(c.value("text_variants", Json::array()))}});
      }
      out["sections"].push_back(section);
    }
    for (Json g : state["music"]) {
      g.erase("id");
      out["music"].push_back(g);
    }
    return out;
  };
  const Json before = project();
  const std::vector<std::string> old_ids = ids;
  auto trims = [](const Json& p) {
    Json out = Json::array();
    for (const Json& s : p["sections"])
      for (const Json& c : s["clips"]) out.push_back({c["start"], c["end"]});
    return out;
  };
  ASSERT_EQ(trims(before), Json::parse("[[null,null],[null,2],[2,4],[4,null]]")) << before.dump();
  ASSERT_EQ(before["sections"][0]["variants"].size(), 1u) << before.dump();
  ASSERT_EQ(before["sections"][1]["clips"][0]["variants"].size(), 1u) << before.dump();
  ASSERT_EQ(before["music"].size(), 1u) << before.dump();

  Json recipe = call("export_recipe");
  ASSERT_TRUE(recipe.contains("sections")) << recipe.dump();
  Json applied = call("apply_recipe", {{"recipe", recipe}, {"mode", "replace"}});
  ASSERT_EQ(applied["applied"], true) << applied.dump();
  EXPECT_EQ(applied["videos"], 2);
  EXPECT_EQ(project(), before);
  ASSERT_EQ(ids.size(), old_ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_NE(ids[i], old_ids[i]);  // clips made anew
}

// A playlist in the one folder the assistant may use, naming a video outside
// it, gives neither a clip nor a sound of that video, whatever its name.
TEST_F(AgentWindow, APlaylistInTheFolderAddsNothingFromOutside) {
  const fs::path work = home / "work", outside = dir / "outside";
  fs::create_directories(work);
  fs::create_directories(outside);
  ASSERT_NO_FATAL_FAILURE(start_agent());
  Json folders = invoke("set_agent_folders", {{"folders", {work.string()}}});
  ASSERT_EQ(folders["ok"]["allowed_folders"], Json({work.string()})) << folders.dump();
  ASSERT_EQ(call("new_project", {{"name", "Lists"}})["screen"], "board");

  const std::string hls = test_common::far_video_playlist(outside).playlist;
  for (const char* name : {"list.mp4", "list.m3u8"}) {
    SCOPED_TRACE(name);
    const fs::path list = work / name;
    test_common::write_file(list, hls);
    Json clip = call("import_clips", {{"section", "CTA"}, {"paths", {list.string()}}});
    ASSERT_EQ(clip["clips"].size(), 1u) << clip.dump();
    EXPECT_EQ(clip["clips"][0]["probed"], false) << clip.dump();
    Json sound = call("add_sound", {{"section", "CTA"}, {"path", list.string()}});
    EXPECT_TRUE(sound.contains("error")) << sound.dump();
  }
  const Json state = call("get_state", {{"detail", "full"}});
  const Json& cta = state["sections_full"][2];
  ASSERT_EQ(cta["clips"].size(), 2u) << state.dump();
  for (const Json& c : cta["clips"]) {
    EXPECT_FALSE(c.contains("info")) << c.dump();
    EXPECT_FALSE(c.contains("thumbnail")) << c.dump();
  }
  EXPECT_EQ(cta.value("sounds", Json::array()).size(), 0u) << cta.dump();
}

// Calls outlive the page that had them: one it heard and never answered is
// dropped when it reloads, and calls sent while no page of the app listens
// (about:blank) reach the next page that does.
TEST_F(AgentWindow, CallsOutliveThePageThatHadThem) {
  ASSERT_NO_FATAL_FAILURE(start_agent());
  // This page hears calls, but its answers go nowhere.
  js(R"(
    const handler = window.webkit.messageHandlers.montavo;
    const post = handler.postMessage.bind(handler);
    window.__unanswered = [];
    handler.postMessage = (text) => {
      const call = JSON.parse(text);
      if (call.cmd !== "agent_reply") return post(text);
      window.__unanswered.push(call.args.id);
      return new Promise(() => {});
    };)");
  auto heard = std::async(std::launch::async, [&] { return call("get_state", {}, 60s); });
  ASSERT_TRUE(wait_for("return window.__unanswered.length === 1", 60s)) << page_text();
  js("setTimeout(() => location.reload(), 0)");
  EXPECT_EQ(heard.get(), Json({{"error", "The Montavo window dropped the call."}}));
  ASSERT_TRUE(wait_for("return !window.__unanswered && !!document.querySelector('main h1')", 30s))
      << page_text();
  EXPECT_EQ(call("get_state", {}, 60s)["screen"], "projects");

  js("setTimeout(() => { location.href = 'about:blank'; }, 0)");
  ASSERT_TRUE(wait_for("return location.href === 'about:blank'", 20s));
  const auto port = std::stoi(url.substr(url.rfind(':') + 1));
  std::vector<std::future<Json>> held;
  for (int i = 0; i < 2; ++i)
    held.push_back(std::async(std::launch::async, [&, i] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(60, 0);
      auto r = client.Post("/mcp", {{"Authorization", "Bearer " + key}},
                           Json{{"jsonrpc", "2.0"},
                                {"id", i},
                                {"method", "tools/call"},
                                {"params", {{"name", "get_state"}, {"arguments", Json::object()}}}}
                               .dump(),
                           "application/json");
      return r ? Json::parse(r->body, nullptr, false) : Json();
    }));
  js("setTimeout(() => { location.href = 'montavo://localhost/index.html'; }, 0)");
  for (int i = 0; i < 2; ++i) {
    const Json reply = held[i].get();
    ASSERT_TRUE(reply.is_object()) << "call " << i << " got no answer within 60 s";
    EXPECT_EQ(reply["id"], i);
    ASSERT_EQ(reply["result"]["isError"], false) << reply.dump();
    const Json state = Json::parse(reply["result"]["content"][0]["text"].get<std::string>());
    EXPECT_TRUE(state.contains("screen")) << state.dump();
  }
}

}  // namespace
