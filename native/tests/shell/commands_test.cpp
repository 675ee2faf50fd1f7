// The shell's commands through the real command table: binding, argument
// errors, and the bodies that need no network.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "agent/mod.hpp"
#include "commands/close.hpp"
#include "commands/headless.hpp"
#include "commands/table.hpp"
#include "common/fixture.hpp"
#include "state.hpp"
#include "support/json.hpp"
#include "support/process.hpp"

namespace {

using test_common::TempDir;

// A headless application over a fresh data folder.
struct HeadlessApp : TempDir, commands::HeadlessApp {
  // Runs commands by name through the real command table, with a headless application over a
  // temporary data folder. call() parses the JSON arguments, invokes the table and waits for the
  // reply, noting its text and the thread it came on. Tests compare these outcomes, the managed
  // state and the files left in the data folder; the last one repeats some commands in a separate
  // process. TempDir is the first base, so it is constructed before the application's options take
  // their paths from it.
  HeadlessApp()
      : commands::HeadlessApp(Options{.data_dir = TempDir::path() / "data",
                                      .resource_dir = TempDir::path() / "resources"}) {}
  std::filesystem::path data() const { return TempDir::path() / "data"; }
};

// When the name is unknown, the other fields keep their defaults. A successful reply is raw JSON,
// so a returned string keeps its quotes and a command without a result gives "null".
struct Outcome {
  bool handled = false;
  std::string reply;  // JSON text, or "error: " and the text
  bool on_caller_thread = false;
};

// Turns the callback style of the table into a plain call. A main command has already replied when
// invoke returns, so the wait ends at once; a task command replies from another thread, and the
// wait allows it 30 seconds.
Outcome call(commands::AppHandle& app, std::string_view name, std::string_view args_json = "{}") {
  auto doc = support::json::parse(args_json);
  EXPECT_TRUE(doc) << args_json;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  Outcome out;
  const auto caller = std::this_thread::get_id();
  // The callback refers to locals of this frame, which is why a handled call waits for the reply
  // before it returns.
  out.handled = commands::table().invoke(app, name, std::move(*doc), [&](commands::Reply r) {
    // Guards the outcome and the done flag, since the reply may arrive on another thread while the
    // caller is waiting.
    std::lock_guard lock(m);
    out.reply = r ? *r : "error: " + r.error();
    out.on_caller_thread = std::this_thread::get_id() == caller;
    done = true;
    cv.notify_all();
  });
  // For an unknown name the callback is not called, so waiting here would use up the whole 30
  // seconds.
  if (!out.handled) return out;
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) << name;
  return out;
}

// The whole command surface: every command of the window, how it runs, and
// which are still waiting for their subsystem.
TEST(Commands, TheWholeSurface) {
  using commands::Runs;
  // M marks commands that answer on the caller's thread, T those that answer from a task. A
  // command moved from one kind to the other fails this test until its row is changed.
  constexpr auto M = Runs::main;
  constexpr auto T = Runs::task;
  const std::vector<std::pair<std::string_view, Runs>> surface = {
      {"list_projects", M},
      {"read_project", M},
      {"write_project", M},
      {"set_project_cover", M},
      {"rename_project", M},
      {"duplicate_project", M},
      {"delete_project", M},
      {"import_project", M},
      {"migrate_legacy_projects", M},
      {"take_reopen_project", M},
      {"set_reopen_project", M},
      {"load_project", M},
      {"save_project", M},
      {"export_csv", T},
      {"open_in_finder", M},
      {"get_ffmpeg_version", M},
      {"read_onboarding_state", M},
      {"save_onboarding_state", M},
      {"get_demo_dir", M},
      {"get_demo_clip_path", M},
      {"get_temp_output_dir", M},
      {"is_temp_output_dir", M},
      {"get_autosave_path", M},
      {"get_clip_info", M},
      {"get_audio_info", M},
      {"generate_thumbnail", M},
      {"measure_loudness", T},
      {"get_video_encoder", T},
      {"list_system_fonts", T},
      {"save_recording", T},
      {"generate_combinations", T},
      {"cancel_generation", M},
      {"caption_model_status", M},
      {"download_caption_model", T},
      {"transcribe_clip", T},
      {"render_preview", T},
      {"agent_info", M},
      {"agent_clients", M},
      {"agent_key", M},
      {"new_agent_key", M},
      {"set_agent_enabled", T},
      {"set_agent_folders", M},
      {"connect_client", T},
      {"disconnect_client", T},
      {"reveal_desktop_config", M},
      {"agent_reply", M},
      {"finish_close", M},
      {"fetch_notifications", T},
      {"dismiss_notification", T},
      {"updater_mode", M},
      {"check_store_update", T},
      {"open_store_page", M},
      {"get_update_snapshot_path", M},
      {"pending_update_snapshot", M},
      {"clear_update_snapshot", M},
  };
  // Adding or removing a command means changing the list and this number together.
  ASSERT_EQ(surface.size(), 55u);
  const auto& t = commands::table();
  // With each listed name bound and the names distinct, the equal counts checked below rule out an
  // unlisted command.
  for (auto [name, runs] : surface) EXPECT_EQ(t.runs(name), runs) << name;
  // Nothing else is bound.
  EXPECT_EQ(t.names().size(), surface.size());
}

TEST(Commands, ArgumentErrors) {
  HeadlessApp app;
  // A name in another letter case is unknown, and nothing answers.
  for (std::string_view name : {"Updater_mode", "updater_Mode", "UPDATER_MODE", "updater_mode "}) {
    auto out = call(app, name);
    EXPECT_FALSE(out.handled) << name;
    EXPECT_TRUE(out.reply.empty()) << name;
    // The table gives no text for an unknown name, so the message is checked through its own
    // function.
    EXPECT_EQ(commands::not_found(name), "Command " + std::string(name) + " not found");
  }

  struct Case {
    std::string_view args;
    std::string expected;
  };
  // A task command answers its argument errors from its task, not from the caller.
  for (const auto& c : std::initializer_list<Case>{
           {R"({})", "error: command dismiss_notification missing required key id"},
           {R"({"ID":"x"})", "error: command dismiss_notification missing required key id"},
           {R"({"id":5})",
            "error: invalid args `id` for command `dismiss_notification`: invalid type: integer "
            "`5`, "
            "expected a string"},
           {R"({"id":null})",
            "error: invalid args `id` for command `dismiss_notification`: invalid type: null, "
            "expected a string"},
           {R"({"id":["x"]})",
            "error: invalid args `id` for command `dismiss_notification`: invalid type: sequence, "
            "expected a string"},
       }) {
    // Keys are matched by exact case, so "ID" leaves id missing. A null id is different: the key
    // is there, so the complaint is about its type.
    auto out = call(app, "dismiss_notification", c.args);
    EXPECT_TRUE(out.handled);
    EXPECT_EQ(out.reply, c.expected) << c.args;
    EXPECT_FALSE(out.on_caller_thread) << c.args;
  }
  // A refused call must not reach the command's body, which would have written this file.
  EXPECT_FALSE(std::filesystem::exists(app.data() / "notifications.json"));

  // Main commands answer before the dispatcher returns, on the caller's thread.
  struct Other {
    std::string_view command, args;
    std::string expected;
    bool on_caller_thread;
  };
  // The order of the arguments does not matter here, only which one is missing or has the wrong
  // type. Values are not converted: "yes" is no boolean, and "1" in quotes is no number. The last
  // row is the one task command, so its reply comes from another thread.
  for (const auto& c : std::initializer_list<Other>{
           {"rename_project", R"({"id":"x"})",
            "error: command rename_project missing required key name", true},
           {"rename_project", R"({"name":"n"})",
            "error: command rename_project missing required key id", true},
           {"read_project", R"({"id":"x","touch":"yes"})",
            "error: invalid args `touch` for command `read_project`: invalid type: string \"yes\", "
            "expected a boolean",
            true},
           {"generate_thumbnail", R"({"videoPath":"a.mp4","outputPath":"b.jpg","atSecs":"1"})",
            "error: invalid args `atSecs` for command `generate_thumbnail`: invalid type: string "
            "\"1\", expected f64",
            true},
           {"generate_combinations", R"({})",
            "error: command generate_combinations missing required key config", false},
       }) {
    auto out = call(app, c.command, c.args);
    EXPECT_TRUE(out.handled) << c.command;
    EXPECT_EQ(out.reply, c.expected) << c.command << " " << c.args;
    EXPECT_EQ(out.on_caller_thread, c.on_caller_thread) << c.command;
  }
  auto config = call(app, "generate_combinations", R"({"config":{"sections":[]}})");
  // Only the text up to the field name is compared, so the test does not depend on which absent
  // field is reported first.
  EXPECT_TRUE(config.reply.starts_with(
      "error: invalid args `config` for command `generate_combinations`: missing field `"))
      << config.reply;
  EXPECT_FALSE(config.on_caller_thread);

  // Extra keys are ignored.
  auto ok = call(app, "dismiss_notification", R"({"id":"n1","extra":true})");
  EXPECT_EQ(ok.reply, "null");
  std::ifstream in(app.data() / "notifications.json");
  // The extra parentheses around the first iterator stop the line from being read as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The exact bytes count: two-space indentation and no newline at the end.
  EXPECT_EQ(text, "{\n  \"dismissed\": [\n    \"n1\"\n  ]\n}");
}

TEST(Commands, UpdateBodies) {
  HeadlessApp app;
  // The snapshot goes from absent to present to cleared. Its path is given whether or not the file
  // exists, while pending_update_snapshot gives the path only when it does and null otherwise.
  const std::string snapshot = (app.data() / "update_restore.vcproj").string();
  EXPECT_EQ(call(app, "updater_mode").reply, "\"mac\"");
  auto store = call(app, "open_store_page");
  EXPECT_EQ(store.reply, "error: The Microsoft Store is Windows only");
  EXPECT_TRUE(store.on_caller_thread);
  EXPECT_EQ(call(app, "pending_update_snapshot").reply, "null");
  EXPECT_EQ(call(app, "get_update_snapshot_path").reply, support::json::write(snapshot));
  // The temporary stream closes at the end of this statement, so the next call finds a complete
  // file. Opening a stream creates no folders, so the data folder has to exist by now.
  std::ofstream(snapshot) << "{}";
  EXPECT_EQ(call(app, "pending_update_snapshot").reply, support::json::write(snapshot));
  EXPECT_EQ(call(app, "clear_update_snapshot").reply, "null");
  // The file is already gone here: clearing twice is no error.
  EXPECT_EQ(call(app, "clear_update_snapshot").reply, "null");
  EXPECT_EQ(call(app, "pending_update_snapshot").reply, "null");
}

TEST(Commands, CancelGenerationSetsTheFlag) {
  HeadlessApp app;
  auto state = app.state().try_get<state::AppState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(call(app, "cancel_generation").reply, "null");
  EXPECT_TRUE(state->cancel_flag->load());
  // A second cancel leaves the flag set, so the command sets it and does not toggle it.
  EXPECT_EQ(call(app, "cancel_generation").reply, "null");
  EXPECT_TRUE(state->cancel_flag->load());
}

TEST(Commands, FinishCloseEndsTheApplication) {
  struct Host : commands::close::Host {
    std::vector<int> exits;
    bool emit_close_requested() override { return true; }
    void exit(int code) override { exits.push_back(code); }
  };
  HeadlessApp headless;
  // No Protocol is in this application's state, and the command still answers null.
  EXPECT_EQ(call(headless, "finish_close").reply, "null");  // nothing to end

  HeadlessApp app;
  auto host = std::make_shared<Host>();
  // The timer stub claims to have started but drops its callback, so the exit recorded below can
  // only come from finish_close.
  auto protocol = commands::close::Protocol::create(host, [](auto, auto) { return true; });
  // The command finds the protocol through the application's state, so it has to be registered
  // before the call.
  app.state().manage(protocol);
  EXPECT_EQ(call(app, "finish_close").reply, "null");
  EXPECT_TRUE(protocol->closing());
  EXPECT_EQ(host->exits, std::vector<int>{0});
}

TEST(Agent, FinalExitRemovesTheConnectionFile) {
  HeadlessApp app;
  agent::on_exit(app);  // no folder, no file: no error
  std::filesystem::create_directories(app.data());
  std::ofstream(app.data() / "agent_connection.json") << "{}";
  // Lies beside the connection file to show that the exit removes that one file and leaves the
  // agent's other file alone.
  std::ofstream(app.data() / "agent.json") << "{}";
  agent::on_exit(app);
  EXPECT_FALSE(std::filesystem::exists(app.data() / "agent_connection.json"));
  EXPECT_TRUE(std::filesystem::exists(app.data() / "agent.json"));
  agent::on_exit(app);  // already gone

  // A new state is idle, with an empty token and no error, and its first id is 1.
  auto state = agent::AgentState::create();
  EXPECT_FALSE(state->running());
  EXPECT_EQ(state->next_id(), 1u);
  EXPECT_TRUE(state->token().empty());
  EXPECT_FALSE(state->error());
}

}  // namespace

namespace {

// The same commands through the test driver, as a separate process.
TEST(Commands, ThroughMontavoCall) {
  TempDir dir;
  const auto data = dir.path() / "data";
  auto run = [&](std::vector<std::string> args) {
    // The folder option goes before the command name and its arguments. Each run is a new process
    // over the same folder, so what one run saves is there for the next.
    std::vector<std::string> all = {"--data-dir", data.string()};
    all.insert(all.end(), args.begin(), args.end());
    auto out =
        support::process::run({.program = MONTAVO_TEST_TOOLS_DIR "/montavo-call", .args = all});
    EXPECT_TRUE(out) << (out ? "" : out.error());
    // If the program could not be run, the empty string makes the caller's comparison fail as
    // well.
    return out ? out->out : std::string();
  };
  // The program prints one line: "ok" or "error", a space, then the reply or the error text as
  // JSON.
  EXPECT_EQ(run({"updater_mode"}), "ok \"mac\"\n");
  EXPECT_EQ(run({"get_update_snapshot_path"}),
            "ok " + support::json::write((data / "update_restore.vcproj").string()) + "\n");
  EXPECT_EQ(run({"dismiss_notification", R"({"id":false})"}),
            "error \"invalid args `id` for command `dismiss_notification`: invalid type: boolean "
            "`false`, expected a string\"\n");
  EXPECT_EQ(run({"dismiss_notification", R"({"id":"a"})"}), "ok null\n");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test; the
  // rest of the reply is left open.
  EXPECT_EQ(run({"agent_clients"}).rfind("ok {\"desktop\":", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(data / "notifications.json"));
}

}  // namespace
