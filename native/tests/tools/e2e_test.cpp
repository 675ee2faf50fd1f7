// The tools through the real agent endpoint: the official MCP client lists the
// catalogue and calls a forwarded tool (the window stand-in answers with the
// command agent_reply) and a native tool on a real clip.
#include <gtest/gtest.h>
#include <httplib.h>

#include "agent/mod.hpp"
#include "agent/server.hpp"
#include "agent/tools/tools.hpp"
#include "commands/onboarding.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "tools/maps.hpp"
#include "tools/window.hpp"

namespace {

using namespace tools_test;
namespace tools = agent::tools;

// Compares parsed values, so layout and key order in the file play no part here; the test that
// cares about bytes reads the file itself. A file that does not parse is recorded as a failure and
// gives a null value, which then fails the caller's comparison too.
Value golden() {
  auto doc = support::json::parse(test_common::read_file(
      fs::path(MONTAVO_SOURCE_DIR) / "native/tests/tools/golden/tools_list.json"));
  // EXPECT rather than ASSERT, because the fatal form of GoogleTest returns without a value and so
  // does not compile in a function that returns one.
  EXPECT_TRUE(doc.ok());
  return doc ? doc->value : Value();
}

// The service of one test: the real tool table behind the endpoint.
struct Served : ToolApp {
  // Stays empty when the endpoint did not start. A constructor cannot end a test, so each test
  // asserts on this first, before it asks for the port or the key.
  std::string url;
  Served() {
    // The table and the answering window are in place before the endpoint starts, so the first
    // request already finds both.
    agent::server::install_tools(handle.state(), tools::tool_table());
    window.answer_through(handle);
    auto started = agent::start(handle);
    EXPECT_TRUE(started.ok()) << started.error();
    if (started) url = *started;
  }
  ~Served() {
    // The running state is taken before stop, so that its shutdown can still be waited for
    // afterwards. The wait has to happen here: the ToolApp base, with the handle and the window
    // that requests use, is destroyed right after this body. Both checks cover a start that
    // failed.
    auto running = agent::state_of(handle).running();
    agent::stop(handle);
    if (running && running->shutdown) running->shutdown->wait_ended();
  }
  // Dereferences the running state without a check, so it may only be called once url is known to
  // be filled.
  std::uint16_t port() { return agent::state_of(handle).running()->port; }
  std::string key() { return agent::state_of(handle).token(); }
};

// Runs the Node client once for a whole list of steps, passing the spec as a single JSON argument,
// and takes the last line of its output as the result; earlier lines are ignored. A run that
// fails, prints nothing or prints no JSON gives null, which the callers catch by asserting that
// "ok" is true before they look at the results.
Value run_harness(const Value& spec) {
  auto r = support::process::run(
      {.program = "node", .args = {MONTAVO_MCP_HARNESS, support::json::write_value(spec)}},
      {.time_limit = std::chrono::seconds(120)});
  EXPECT_TRUE(r) << (r ? "" : r.error());
  if (!r) return nullptr;
  auto lines = support::process::lines(r->out);
  // With no output to parse, what the client wrote to its error stream is the only clue, so it
  // becomes the failure message.
  EXPECT_FALSE(lines.empty()) << r->err;
  if (lines.empty()) return nullptr;
  auto doc = support::json::parse(lines.back());
  EXPECT_TRUE(doc.ok()) << lines.back();
  return doc ? doc->value : Value();
}

// Uses a bare HTTP client instead of the SDK because the check is on the exact text of the reply,
// which a client that hands over parsed values would hide. The single request also shows that
// tools/list is answered without an initialize before it.
TEST(EndToEnd, ListOverTheWireIsTheGoldenResult) {
  Served app;
  ASSERT_FALSE(app.url.empty());
  httplib::Client http("127.0.0.1", app.port());
  auto r = http.Post("/mcp", {{"Authorization", "Bearer " + app.key()}},
                     R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})", "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // The number forms survive the wire: read with the forms kept, the result
  // lays out byte for byte as the golden file.
  auto reply = support::json::parse(r->body);
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The writer ends without a newline while the golden file has one, hence the added "\n".
  EXPECT_EQ(support::json::write_pretty(reply->value.at("result")) + "\n",
            test_common::read_file(fs::path(MONTAVO_SOURCE_DIR) /
                                   "native/tests/tools/golden/tools_list.json"));
  // These two look at the raw body, before any parsing of ours: 0.1 must not turn into a longer
  // decimal, and the 0 in the enum must stay a bare 0 beside 0.2 and 0.5.
  EXPECT_NE(r->body.find(R"("minimum":0.1)"), std::string::npos);
  EXPECT_NE(r->body.find(R"("enum":[0,0.2,0.5])"), std::string::npos);
}

TEST(EndToEnd, SdkClientListsAndCallsBothKinds) {
  Served app;
  ASSERT_FALSE(app.url.empty());
  // A refusal (false) must come out as a tool error with its text, and a success (true) as laid
  // out JSON. Echoing the arguments under "asked" lets the test see them in the client's answer as
  // well as in the window's own record.
  app.window.set_script([](const std::string& tool, const Value& args) {
    if (tool == "undo") return Answer{false, Value("Nothing to undo.")};
    Value v = Value::object();
    // Set first but printed after "asked": the expected text below has the keys in sorted order.
    v["project"] = nullptr;
    v["asked"] = args;
    return Answer{true, v};
  });
  // One second of picture with a tone: the tone is what makes probe report audio, and the frame
  // asked for at 0.5 lies inside the clip.
  const fs::path clip = test_common::make_lavfi(
      app.work / "e2e.mp4", "testsrc=size=96x64:rate=10:duration=1", "sine=duration=1");
  Value steps = Value::array();
  // The client's answers come back in the order of these steps, and the checks below index them by
  // position, so a new step belongs at the end.
  steps.push_back({{"op", "list"}});
  steps.push_back({{"op", "call"}, {"name", "get_state"}, {"arguments", {{"detail", "full"}}}});
  steps.push_back({{"op", "call"}, {"name", "undo"}, {"arguments", Value::object()}});
  steps.push_back({{"op", "call"}, {"name", "probe"}, {"arguments", {{"path", clip.string()}}}});
  steps.push_back(
      {{"op", "call"},
       {"name", "get_frames"},
       {"arguments", {{"path", clip.string()}, {"times", Value::array({0.5})}, {"width", 120}}}});
  auto out =
      run_harness({{"transport", "http"}, {"url", app.url}, {"key", app.key()}, {"steps", steps}});
  ASSERT_EQ(out["ok"], true) << out.dump();
  // One entry per step: 0 is the list, 1 and 2 the forwarded get_state and undo, 3 and 4 the
  // native probe and get_frames.
  const Value& r = out["results"][0];
  ASSERT_EQ(r.size(), 5u);

  // As the client reads it, the list equals the golden result.
  EXPECT_EQ(r[0], golden());

  // The forwarded call reached the window as it came, and its answer is the text.
  auto calls = app.window.calls();
  // Two calls for four tools: probe and get_frames were answered without the window.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, "get_state");
  // Compared as compact text, so an argument added or dropped on the way would show.
  EXPECT_EQ(support::json::write_value(calls[0].second), R"({"detail":"full"})");
  EXPECT_EQ(r[1]["isError"], false);
  EXPECT_EQ(r[1]["content"][0]["text"],
            "{\n  \"asked\": {\n    \"detail\": \"full\"\n  },\n  \"project\": null\n}");
  EXPECT_EQ(r[2]["isError"], true);
  EXPECT_EQ(r[2]["content"][0]["text"], "Nothing to undo.");

  // The native tools ran on the clip.
  auto probed = support::json::parse(r[3]["content"][0]["text"].get<std::string>());
  ASSERT_TRUE(probed.ok());
  EXPECT_EQ(probed->value["width"], 96);
  EXPECT_EQ(probed->value["has_audio"], true);
  // The JSON text comes first, then one picture for the one time asked for.
  ASSERT_EQ(r[4]["content"].size(), 2u);
  EXPECT_EQ(r[4]["content"][0]["text"], "{\n  \"frames\": 1\n}");
  EXPECT_EQ(r[4]["content"][1]["type"], "image");
  EXPECT_EQ(r[4]["content"][1]["mimeType"], "image/jpeg");
  EXPECT_TRUE(r[4]["content"][1]["data"].get<std::string>().starts_with("/9j/"));  // JPEG
}

// What an agent may reach through paths: only the folders, whatever form the
// path takes (missing, behind a chain of links, cut by a NUL, named inside a
// project it imports).
TEST(EndToEnd, PathsStayInsideTheFolders) {
  Served app;
  ASSERT_FALSE(app.url.empty());
  // import_project reads the file while the call is still running. That is the only moment the
  // bytes can be seen, since the copy must be gone once the call has ended.
  app.window.set_script([](const std::string& tool, const Value& args) {
    Value v = Value::object();
    v["tool"] = tool;
    if (tool == "import_project") {
      v["bytes"] = test_common::read_file(args["path"].get<std::string>());
      v["path"] = args["path"];
    }
    return Answer{true, v};
  });
  // Beside the agent's folders but still under the test's own root, so it is cleaned up with the
  // rest and yet must be refused.
  const fs::path outside = app.root.path() / "outside";
  fs::create_directories(outside);
  // A real video, twin of the one inside, so a refusal can only come from where it lies and not
  // from a file that fails to open.
  const fs::path far = test_common::make_lavfi(
      outside / "far.mp4", "testsrc=size=96x64:rate=10:duration=1", "sine=duration=1");
  const fs::path near = test_common::make_lavfi(
      app.work / "near.mp4", "testsrc=size=96x64:rate=10:duration=1", "sine=duration=1");
  // The first link is made while its target does not exist yet. The finished chain is first,
  // second, outside/new.vcproj, and that last file is never made, so the check must follow two
  // links and still judge a target that is missing.
  fs::create_symlink(app.work / "second.vcproj", app.work / "first.vcproj");
  fs::create_symlink(outside / "new.vcproj", app.work / "second.vcproj");
  // Here even the folder of the target is missing.
  fs::create_symlink(outside / "no" / "new.vcproj", app.work / "no_folder.vcproj");
  // Two links that point at each other, so following them never ends. The same pair is made
  // outside, and the link after them leads from inside into that outer loop.
  fs::create_symlink(app.work / "loop_b.vcproj", app.work / "loop_a.vcproj");
  fs::create_symlink(app.work / "loop_a.vcproj", app.work / "loop_b.vcproj");
  fs::create_symlink(outside / "loop_b.vcproj", outside / "loop_a.vcproj");
  fs::create_symlink(outside / "loop_a.vcproj", outside / "loop_b.vcproj");
  fs::create_symlink(outside / "loop_a.vcproj", app.work / "into_loop.vcproj");
  // Builds the project as text, with the clip used twice (in a section and as a sound's take) and
  // the track as music. Paths go in unescaped, so they must hold no quotes or backslashes. The
  // null thumbnail_path is also the anchor that rendering_to looks for.
  auto project = [](const fs::path& clip, const fs::path& track) {
    const std::string c = "\"" + clip.string() + "\"", t = "\"" + track.string() + "\"";
    return R"({"name":"P","sections":[{"id":"s","name":"S","clips":[{"id":"c","path":)" + c +
           R"(}],"sounds":[{"takes":[{"path":)" + c + R"(,"secs":1}]}]}],)" +
           R"("settings":{"audio_groups":[{"tracks":[)" + t + R"(]}],"thumbnail_path":null}})";
  };
  const std::string good = project(near, app.work / "gone.m4a");  // a missing track inside
  test_common::write_file(app.work / "good.vcproj", good);
  // Each refused project has one wrong path and is otherwise like the good one, so the error shows
  // which place was checked. The missing outside track must be told as outside, not as missing.
  test_common::write_file(app.work / "clip_out.vcproj", project(far, near));
  test_common::write_file(app.work / "track_out.vcproj", project(near, outside / "gone.m4a"));
  // Where generate renders when it names no folder: a new path inside the folders.
  auto rendering_to = [&](const fs::path& dir) {
    std::string text = good;
    // 21 is the length of the anchor: 16 for the quoted name, 1 for the colon, 4 for null. The
    // anchor is put back with output_dir behind it, which keeps the new key inside settings.
    text.replace(text.find(R"("thumbnail_path":null)"), 21,
                 R"("thumbnail_path":null,"output_dir":")" + dir.string() + "\"");
    return text;
  };
  test_common::write_file(app.work / "out_dir.vcproj", rendering_to(outside / "renders"));
  // The app's data folder is under the same root but is no place for renders either.
  test_common::write_file(app.work / "data_dir.vcproj", rendering_to(app.root.path() / "data"));
  // Neither "new" nor "renders" exists yet; a folder still to be made is accepted as long as it
  // would be inside.
  test_common::write_file(app.work / "new_dir.vcproj", rendering_to(app.work / "new" / "renders"));
  // The app's own folder of demo renders, which a project begun from the demo keeps.
  auto demo_out = commands::onboarding::temp_output_dir(support::paths::temp_dir());
  ASSERT_TRUE(demo_out.ok()) << demo_out.error();
  test_common::write_file(app.work / "demo_dir.vcproj", rendering_to(*demo_out));
  // Up to the NUL this names a real video inside the folders, so code that treated it as a C
  // string would open that video. The one-character string is built by count because a literal
  // would end at the NUL.
  const std::string nul = near.string() + std::string(1, '\0') + "x";

  struct Case {
    std::string tool;
    Value args;
    std::string error;  // empty: the call succeeds
  };
  // The message repeats the path as the agent gave it and not where links lead: first.vcproj is
  // refused under its own name, without naming outside/new.vcproj.
  const std::string out_text = " is outside the folders Montavo lets the agent use.";
  // An outside path gets the same words whether the file, or even its folder, exists or not, so
  // the answer does not tell which; only inside the folders is a file called missing. The three
  // successes stand last and good.vcproj is the very last, which the checks on the window's calls
  // rely on.
  const std::vector<Case> cases = {
      {"probe", {{"path", far.string()}}, far.string() + out_text},
      {"probe",
       {{"path", (outside / "none.mp4").string()}},
       (outside / "none.mp4").string() + out_text},
      {"probe",
       {{"path", (outside / "no" / "none.mp4").string()}},
       (outside / "no" / "none.mp4").string() + out_text},
      {"probe",
       {{"path", (app.work / "none.mp4").string()}},
       "No such file: " + (app.work / "none.mp4").string()},
      {"export_project",
       {{"path", (app.work / "first.vcproj").string()}},
       (app.work / "first.vcproj").string() + out_text},
      {"export_project",
       {{"path", (app.work / "no_folder.vcproj").string()}},
       (app.work / "no_folder.vcproj").string() + out_text},
      {"export_project",
       {{"path", (app.work / "loop_a.vcproj").string()}},
       (app.work / "loop_a.vcproj").string() + ": Too many levels of symbolic links"},
      // A loop of links is told only inside the folders.
      {"export_project",
       {{"path", (outside / "loop_a.vcproj").string()}},
       (outside / "loop_a.vcproj").string() + out_text},
      {"export_project",
       {{"path", (app.work / "into_loop.vcproj").string()}},
       (app.work / "into_loop.vcproj").string() + out_text},
      {"probe", {{"path", nul}}, "Use a path without NUL characters: " + nul},
      {"get_frames",
       {{"path", nul}, {"times", Value::array({0.5})}},
       "Use a path without NUL characters: " + nul},
      {"analyze_music", {{"path", nul}}, "Use a path without NUL characters: " + nul},
      {"import_project",
       {{"path", (app.work / "clip_out.vcproj").string()}},
       "sections[0].clips[0]: " + far.string() + out_text},
      {"import_project",
       {{"path", (app.work / "track_out.vcproj").string()}},
       "music[0]: " + (outside / "gone.m4a").string() + out_text},
      {"import_project",
       {{"path", (app.work / "out_dir.vcproj").string()}},
       "settings.output_dir: " + (outside / "renders").string() + out_text},
      {"import_project",
       {{"path", (app.work / "data_dir.vcproj").string()}},
       "settings.output_dir: " + (app.root.path() / "data").string() + out_text},
      {"import_project", {{"path", (app.work / "new_dir.vcproj").string()}}, ""},
      {"import_project", {{"path", (app.work / "demo_dir.vcproj").string()}}, ""},
      {"import_project", {{"path", (app.work / "good.vcproj").string()}}, ""},
  };
  Value steps = Value::array();
  // One step per case in the same order, so answer i belongs to case i.
  for (const auto& c : cases)
    steps.push_back({{"op", "call"}, {"name", c.tool}, {"arguments", c.args}});
  auto out =
      run_harness({{"transport", "http"}, {"url", app.url}, {"key", app.key()}, {"steps", steps}});
  ASSERT_EQ(out["ok"], true) << out.dump();
  const Value& r = out["results"][0];
  ASSERT_EQ(r.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(r[i]["isError"], !c.error.empty()) << c.tool << " " << c.args.dump();
    if (!c.error.empty()) {
      EXPECT_EQ(r[i]["content"][0]["text"], c.error) << c.tool;
    }
  }
  // Only the good projects reached the window, as a copy of exactly the checked
  // bytes that is gone once the call has ended.
  auto calls = app.window.calls();
  // One call each for new_dir, demo_dir and good, in that order; the sixteen refused cases were
  // stopped before the window.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].first, "import_project");
  auto answer = parse(r.back()["content"][0]["text"].get<std::string>());
  // The window's script read these bytes during the call, so equality shows that it was handed the
  // checked text.
  EXPECT_EQ(answer["bytes"], good);
  // The window got a path whose file no longer exists but which keeps the name of the project.
  const fs::path copy = answer["path"].get<std::string>();
  EXPECT_EQ(copy.filename(), "good.vcproj");
  EXPECT_FALSE(fs::exists(copy));
  // The export through the chain of links must not have created its target.
  EXPECT_FALSE(fs::exists(outside / "new.vcproj"));
}

// A playlist or concat script inside the folders (found by its content, also
// when named like a video) that lists a video outside them: no tool reads that
// video, so no answer holds a picture or a fact of it, and nothing of it reaches
// the window.
TEST(EndToEnd, ListsInsideTheFoldersOpenNothingOutside) {
  Served app;
  ASSERT_FALSE(app.url.empty());
  const fs::path outside = app.root.path() / "outside";
  fs::create_directories(outside);
  const auto [far, hls] = test_common::far_video_playlist(outside);
  // The same playlist text under its usual extension and under a video's, so a check by extension
  // alone would let the second one through.
  test_common::write_file(app.work / "list.m3u8", hls);
  test_common::write_file(app.work / "list.mp4", hls);
  // The concat script below names only this link, a plain relative name beside it, so nothing in
  // its text shows that the video lies outside.
  fs::create_symlink(far, app.work / "via.mp4");
  test_common::write_file(app.work / "list.mov", "ffconcat version 1.0\nfile 'via.mp4'\n");

  Value steps = Value::array();
  std::vector<std::string> asked;
  // Three lists times five tools make fifteen steps. The labels in asked are pushed together with
  // the steps, so both have the same index.
  for (const char* name : {"list.m3u8", "list.mp4", "list.mov"}) {
    const std::string path = (app.work / name).string();
    for (const auto& [tool, arguments] : std::vector<std::pair<std::string, Value>>{
             {"probe", {{"path", path}}},
             {"get_frames", {{"path", path}, {"times", Value::array({0.5})}}},
             {"analyze_media", {{"path", path}}},
             {"analyze_music", {{"path", path}}},
             {"split_recording",
              {{"path", path}, {"parts", parse(R"([{"section":"Hook","start":0,"end":1}])")}}}}) {
      steps.push_back({{"op", "call"}, {"name", tool}, {"arguments", arguments}});
      asked.push_back(tool + " " + name);
    }
  }
  auto out =
      run_harness({{"transport", "http"}, {"url", app.url}, {"key", app.key()}, {"steps", steps}});
  ASSERT_EQ(out["ok"], true) << out.dump();
  const Value& r = out["results"][0];
  ASSERT_EQ(r.size(), asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(r[i]["isError"], true) << asked[i] << ": " << r[i].dump();
    // An error could still carry something of the video, so each part is searched too: no picture,
    // and no "width" key, which a probe answer would hold. Parts without text read as empty.
    for (const Value& part : r[i]["content"]) {
      EXPECT_NE(part["type"], "image") << asked[i];
      const std::string text = part.value("text", "");
      EXPECT_EQ(text.find("\"width\""), std::string::npos) << asked[i] << ": " << text;
    }
  }
  EXPECT_TRUE(app.window.calls().empty());
}

// Follows a recipe that points at takes and sentences of a media map until it reaches the window,
// where the same clips are given by their times and words.
TEST(EndToEnd, SdkClientAppliesARecipe) {
  Served app;
  ASSERT_FALSE(app.url.empty());
  // The planted map supplies the take t2 and the sentence s4 that the recipe names.
  const fs::path talk = plant(app, app.work / "talk.mp4", talk_map());
  app.window.set_script([](const std::string& tool, const Value& args) {
    if (tool == "get_state")
      return Answer{true, parse(R"({"project":{"id":null},"output":{"width":1080,"height":1920}})")};
    Value v = Value::object();
    v["applied"] = true;
    v["mode"] = args["mode"];
    // Counts the clips as the window received them, so the 2 in the answer shows that neither was
    // lost on the way.
    v["videos"] = args["recipe"]["sections"][0]["clips"].size();
    return Answer{true, v};
  });
  // The same video twice, once by take and once by sentences, to cover both ways of naming a
  // piece.
  Value recipe = parse(support::fmt(R"({"name":"Ads","sections":[{"name":"Hook","clips":[
      {"path":"{}","take":"t2"},{"path":"{}","sentences":["s4"]}]}]})",
                                    talk.string(), talk.string()));
  Value steps = Value::array();
  steps.push_back({{"op", "call"},
                   {"name", "apply_recipe"},
                   {"arguments", {{"recipe", recipe}, {"mode", "merge"}}}});
  // Here sections is an object instead of a list, which must be refused before anything is
  // applied.
  steps.push_back({{"op", "call"},
                   {"name", "apply_recipe"},
                   {"arguments", {{"recipe", parse(R"({"sections":{}})")}}}});
  auto out =
      run_harness({{"transport", "http"}, {"url", app.url}, {"key", app.key()}, {"steps", steps}});
  ASSERT_EQ(out["ok"], true) << out.dump();
  const Value& r = out["results"][0];
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["isError"], false);
  EXPECT_EQ(r[0]["content"][0]["text"],
            "{\n  \"applied\": true,\n  \"mode\": \"merge\",\n  \"videos\": 2\n}");
  EXPECT_EQ(r[1]["isError"], true);
  EXPECT_EQ(r[1]["content"][0]["text"], "`recipe.sections` must be a list.");

  // The window received the recipe with its clips in seconds and their words.
  auto calls = app.window.calls();
  // The last get_state belongs to the bad recipe: the state is asked for before the recipe is
  // refused, and no second apply_recipe follows.
  ASSERT_EQ(calls.size(), 3u);  // get_state, apply_recipe, get_state
  EXPECT_EQ(calls[1].first, "apply_recipe");
  const Value& clips = calls[1].second["recipe"]["sections"][0]["clips"];
  EXPECT_EQ(clips[0]["text"], "Today we test the new camera");
  EXPECT_EQ(clips[1]["text"], "Buy it now");
  EXPECT_TRUE(clips[1]["start"].is_number());
  // The call did not give dry_run; the tool fills in false before it forwards.
  EXPECT_EQ(calls[1].second["dry_run"], false);
}

}  // namespace
