// The dispatcher with a scripted window: forwarding, the path checks of the
// forwarded tools and their order, failures, and calls that run side by side.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <thread>

#include "agent/folders.hpp"
#include "agent/tools/tools.hpp"
#include "tools/window.hpp"

namespace {

using namespace tools_test;
namespace tools = agent::tools;
using support::json::write_value;

TEST(Dispatch, EveryForwardedToolReachesTheWindowAsItCame) {
  ToolApp app;
  // The answer holds a decimal and an empty list because their written forms, 1.0 and [], are
  // easily lost on the way to text.
  app.window.set_script([](const std::string& tool, const Value&) {
    Value v = Value::object();
    v["tool"] = tool;
    v["n"] = 1.0;
    v["list"] = Value::array();
    return Answer{true, v};
  });
  // Filled in table order with the tools that should reach the window, then compared with the
  // calls it received.
  std::vector<std::string> expected;
  for (const auto& def : tools::defs()) {
    if (!def.forwarded) continue;
    auto out = tools::call(app.handle, def.name, Value::object());
    if (def.name == "export_project" || def.name == "add_sound") {
      // Their path is required before anything is forwarded.
      ASSERT_FALSE(out.ok()) << def.name;
      EXPECT_EQ(out.error(), "Missing `path`.");
      continue;
    }
    expected.emplace_back(def.name);
    ASSERT_TRUE(out.ok()) << def.name << ": " << out.error();
    EXPECT_FALSE(out->note);
    EXPECT_TRUE(out->images.empty());
    // into_result is called on the moved value, so out must not be read after this line.
    Value result = std::move(*out).into_result();
    // The text is indented by two spaces and its keys are sorted: list comes first although the
    // script set tool first.
    EXPECT_EQ(result["content"][0]["text"], "{\n  \"list\": [],\n  \"n\": 1.0,\n  \"tool\": \"" +
                                                std::string(def.name) + "\"\n}");
  }
  auto calls = app.window.calls();
  // 41 forwarded rows less the two that stop at their missing path.
  ASSERT_EQ(calls.size(), 39u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].first, expected[i]);
    // An empty argument object must arrive as it is, with nothing filled in.
    EXPECT_EQ(write_value(calls[i].second), "{}") << calls[i].first;
  }
}

TEST(Dispatch, PathChecksInTheirOrder) {
  ToolApp app;
  const std::string clip = (app.work / "clip.mp4").string();
  test_common::write_file(clip, "x");
  // A second temporary folder, apart from the app's own. The file in it exists, so only its place
  // can be the reason for the refusal.
  test_common::TempDir elsewhere;
  const std::string outside = (elsewhere.path() / "o.mp4").string();
  test_common::write_file(outside, "x");
  const std::string missing = (app.work / "missing.wav").string();
  // Here the parent folder is missing too. Exporting checks the folder, not the file, since
  // p.vcproj may be a file yet to be written.
  const std::string no_folder = (app.work / "nope" / "p.vcproj").string();

  struct Case {
    const char* tool;
    Value args;
    std::string error;  // empty: forwarded unchanged
  };
  // A value of the wrong kind is treated differently by place: import_project forwards a path that
  // is a number, export_project calls it missing, and a number inside a list is checked as an
  // empty path. The generate row with /./new shows that a folder yet to be made is let through and
  // its spelling isn't tidied.
  const std::vector<Case> cases = {
      // The second item is not text, so it is checked as the empty path.
      {"import_clips", args({{"section", "Hook"}, {"paths", Value::array({clip, 5})}}),
       "Use an absolute path: "},
      // "path" before "paths".
      {"import_clips", args({{"path", "rel/a.mp4"}, {"paths", Value::array({"rel/b.mp4"})}}),
       "Use an absolute path: rel/a.mp4"},
      {"import_clips", args({{"paths", Value::array({clip, outside})}}),
       outside + " is outside the folders Montavo lets the agent use."},
      {"import_clips", args({{"paths", "not a list"}}), ""},
      {"import_project", args({{"path", 5}}), ""},
      {"import_project", args({{"path", missing}}), "No such file: " + missing},
      {"generate", args({{"output_dir", 42}}), ""},
      {"generate", args({{"confirm_token", "t"}, {"output_dir", app.work.string() + "/./new"}}),
       ""},
      {"generate", args({{"output_dir", "out"}}), "Use an absolute path: out"},
      {"export_project", args({{"path", 7}}), "Missing `path`."},
      {"export_project", args({{"path", (app.work / "p.vcproj").string()}}), ""},
      {"export_project", args({{"path", no_folder}}),
       "No such folder: " + (app.work / "nope").string()},
      {"add_sound", args({{"path", missing}, {"section", "Hook"}}), "No such file: " + missing},
      {"add_sound", args({{"path", clip}, {"section", "Hook"}}), ""},
      {"set_audio_group", args({{"tracks", Value::array({clip, "rel.mp3"})}}),
       "Use an absolute path: rel.mp3"},
      {"set_audio_group", args({{"tracks", clip}}), ""},
      // Paths of other tools and unknown keys are left alone.
      {"get_state", args({{"detail", "bogus"}, {"path", "rel"}, {"extra", Value::array()}}), ""},
      {"set_transition", args({}), ""},
  };
  for (const auto& c : cases) {
    // The count before the call shows whether this row added a call, without clearing the window's
    // record between rows.
    const auto before = app.window.calls().size();
    auto out = tools::call(app.handle, c.tool, c.args);
    const auto calls = app.window.calls();
    if (c.error.empty()) {
      ASSERT_TRUE(out.ok()) << c.tool << write_value(c.args) << ": " << out.error();
      ASSERT_EQ(calls.size(), before + 1) << c.tool;
      EXPECT_EQ(write_value(calls.back().second), write_value(c.args)) << c.tool;
      // With no script set, the window's answer repeats the arguments under args, so the way back
      // is checked as well as the way there.
      EXPECT_EQ(write_value(out->value.at("args")), write_value(c.args)) << c.tool;
    } else {
      ASSERT_FALSE(out.ok()) << c.tool << write_value(c.args);
      EXPECT_EQ(out.error(), c.error) << c.tool << write_value(c.args);
      // A refused path must stop the call before the window hears of it.
      EXPECT_EQ(calls.size(), before) << c.tool << " reached the window";
    }
  }
  // A project file reaches the window as a private copy under its own name.
  auto imported = tools::call(app.handle, "import_project", args({{"path", clip}}));
  ASSERT_TRUE(imported.ok()) << imported.error();
  // Checked apart from the table because the table's rows expect the arguments unchanged, while
  // here path is replaced.
  const Value forwarded = app.window.calls().back().second;
  EXPECT_NE(forwarded["path"], clip);
  EXPECT_EQ(fs::path(forwarded["path"].get<std::string>()).filename(), fs::path(clip).filename());
}

TEST(Dispatch, FailuresComeBackAsOneSentence) {
  ToolApp app;
  // undo is refused with a plain text, any other tool with an object, to cover both shapes of
  // failure.
  app.window.set_script([](const std::string& tool, const Value&) {
    if (tool == "undo") return Answer{false, Value("Nothing to undo.")};
    Value e = Value::object();
    e["code"] = 3;
    return Answer{false, e};
  });
  EXPECT_EQ(tools::call(app.handle, "undo", Value::object()).error(), "Nothing to undo.");
  // A refusal that isn't a text is passed on as compact JSON.
  EXPECT_EQ(tools::call(app.handle, "redo", Value::object()).error(), R"({"code":3})");
  // Names are matched exactly, so Undo is unknown and isn't forwarded as undo.
  EXPECT_EQ(tools::call(app.handle, "Undo", Value::object()).error(), "Unknown tool: Undo");
  EXPECT_EQ(tools::call(app.handle, "", Value::object()).error(), "Unknown tool: ");
  // Every native row is served: with no arguments each fails at its first
  // step, and those that forward first pass the window's refusal on.
  const std::pair<const char*, const char*> natives[] = {
      {"propose_split", "Missing `path`."},
      {"split_recording", "Missing `path`."},
      {"set_text_variants", R"({"code":3})"},
      {"synthesize_voiceover", "Missing `text`."},
      {"render_preview_frame", R"({"code":3})"},
      {"lint_project", R"({"code":3})"},
      {"apply_recipe", "Missing `recipe`."}};
  for (auto [name, error] : natives)
    EXPECT_EQ(tools::call(app.handle, name, Value::object()).error(), error) << name;
  // The five are undo, redo, set_text_variants, render_preview_frame and lint_project. The unknown
  // names and the tools that miss an argument add none.
  EXPECT_EQ(app.window.calls().size(), 5u);
}

TEST(Dispatch, ArgumentsThatAreNotAnObjectHoldNoArguments) {
  ToolApp app;
  // A list in place of the argument object is taken as no arguments, so a tool that needs none
  // still runs, while those that need a path report it missing.
  auto listed = tools::call(app.handle, "list_projects", Value::array({1, 2}));
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(tools::call(app.handle, "export_project", Value("path")).error(), "Missing `path`.");
  EXPECT_EQ(tools::call(app.handle, "probe", Value(nullptr)).error(), "Missing `path`.");
}

TEST(Dispatch, ACallWaitingForTheWindowHoldsUpNoOther) {
  ToolApp app;
  std::promise<void> release;
  // Shared because a lambda that holds a plain future couldn't be copied.
  std::shared_future<void> released = release.get_future().share();
  // Counts one arrival, and counting a latch below zero is undefined, so only one call in this
  // test may reach the window.
  std::latch arrived(1);
  app.window.set_script([&arrived, released](const std::string& tool, const Value&) {
    arrived.count_down();
    released.wait();
    return Answer{true, Value(tool)};
  });
  auto slow = std::async(std::launch::async,
                         [&] { return tools::call(app.handle, "get_state", Value::object()); });
  // Waits until the slow call is inside the window's script; without this, the probe could finish
  // before the slow call had even begun.
  arrived.wait();
  // Meanwhile a native call runs to its end.
  const fs::path clip = test_common::make_lavfi(
      app.work / "c.mp4", "testsrc=size=64x48:rate=10:duration=1", std::nullopt);
  auto fast = tools::call(app.handle, "probe", Value::object({{"path", clip.string()}}));
  ASSERT_TRUE(fast.ok()) << fast.error();
  EXPECT_EQ(fast->value["width"], 64);
  // A zero wait only asks for the state: the probe is done while the first call is still waiting.
  EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Must come before slow.get(), which would otherwise wait for an answer that nothing releases.
  release.set_value();
  auto answer = slow.get();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->value, "get_state");
}

TEST(Dispatch, TheWindowsTimeLimitIsPassedOn) {
  ToolApp app(std::chrono::milliseconds(200));
  std::promise<void> release;
  auto released = release.get_future().share();
  app.window.set_script([released](const std::string&, const Value&) {
    released.wait();
    return Answer{true, Value()};
  });
  auto out = tools::call(app.handle, "estimate", Value::object());
  // Lets the waiting script go before the first ASSERT, which could leave the test early.
  release.set_value();
  ASSERT_FALSE(out.ok());
  // Only the start is compared, which leaves the wording of the time limit open.
  EXPECT_TRUE(out.error().starts_with("The Montavo window didn't answer within ")) << out.error();
}

// The project file is read from the one descriptor that was checked: a link put
// in its place, or a link put in place of one of its folders, after the check
// never brings in a file from outside the folders.
TEST(ImportProject, ASwappedNameNeverReadsAFileOutside) {
  ToolApp app;
  // The window reads the file at the path it was given, so bytes holds what the import really
  // delivered.
  app.window.set_script([](const std::string&, const Value& a) {
    Value v = Value::object();
    v["bytes"] = test_common::read_file(a["path"].get<std::string>());
    return Answer{true, v};
  });
  // Lies beside app.work under the same root, so it is outside the allowed folder.
  const fs::path outside = app.root.path() / "outside";
  fs::create_directories(outside / "d");
  const std::string in_text = R"({"name":"Inside","sections":[]})";
  const std::string out_text = R"({"name":"Outside","sections":[]})";
  test_common::write_file(outside / "p.vcproj", out_text);
  // Needed for the folder swap: once real is a link to outside/d, real/p.vcproj leads to this
  // file.
  test_common::write_file(outside / "d" / "p.vcproj", out_text);
  fs::create_directories(app.work / "real");
  test_common::write_file(app.work / "real" / "p.vcproj", in_text);
  test_common::write_file(app.work / "p.vcproj", in_text);

  struct Swap {
    const char* what;
    fs::path named;
    // true puts a link to the outside in place, false puts the real file or folder back.
    std::function<void(bool)> to_outside;
  };
  const std::vector<Swap> swaps = {
      {"the file", app.work / "p.vcproj",
       [&](bool out) {
         const fs::path next = app.work / "next.vcproj";
         if (out)
           fs::create_symlink(outside / "p.vcproj", next);
         else
           test_common::write_file(next, in_text);
         // A rename replaces the old name in one step and moves a link itself, not its target.
         // p.vcproj therefore exists at every moment, as either the file or the link.
         fs::rename(next, app.work / "p.vcproj");
       }},
      {"its folder", app.work / "real" / "p.vcproj",
       [&](bool out) {
         // The errors are dropped because the closing to_outside(false) may find the folder
         // already back: remove then fails on the non-empty folder and rename finds no held.
         std::error_code ec;
         if (out) {
           fs::rename(app.work / "real", app.work / "held", ec);
           fs::create_symlink(outside / "d", app.work / "real", ec);
         } else {
           fs::remove(app.work / "real", ec);
           fs::rename(app.work / "held", app.work / "real", ec);
         }
       }},
  };
  for (const auto& swap : swaps) {
    SCOPED_TRACE(swap.what);
    std::atomic<bool> done{false};
    std::thread swapper([&] {
      // Swaps back and forth without a pause, so that some swaps fall between the import's check
      // and its read.
      for (bool out = true; !done; out = !out) swap.to_outside(out);
      swap.to_outside(false);
    });
    int reached_outside = 0;
    for (int i = 0; i < 200; ++i) {
      auto r = tools::call(app.handle, "import_project", args({{"path", swap.named.string()}}));
      // A refused or failed import is fine while the names change; only a success that carries the
      // outside text counts.
      if (r && r->value["bytes"].get<std::string>().find("Outside") != std::string::npos)
        ++reached_outside;
    }
    done = true;
    // Joined before the last import, so the file is back and nothing moves any more. Destroying
    // the thread unjoined would end the program, which is why no ASSERT stands between its start
    // and this line.
    swapper.join();
    EXPECT_EQ(reached_outside, 0);
    // With the file back in its place, it is imported.
    auto settled = tools::call(app.handle, "import_project", args({{"path", swap.named.string()}}));
    ASSERT_TRUE(settled.ok()) << settled.error();
    EXPECT_EQ(settled->value["bytes"], in_text);
  }
}

// A clip thumbnail passes without the full check only as a file the window made,
// or makes again, right inside its own thumbnail folder; the folder may be gone
// (a restart empties the temp folder), but nothing may stand in its place.
TEST(ImportProject, ThumbnailsTheWindowMakesAgain) {
  test_common::TempDir temp;
  const fs::path folder = temp.path() / "montavo_thumbnails";
  const std::string in_folder = (folder / "clip_a.jpg").string();
  struct Case {
    const char* what;
    // Sets up the files for one case; path is then judged against that state.
    std::function<void()> make;
    std::string path;
    bool passes;
  };
  auto own_folder = [&] { fs::create_directory(folder); };
  // The path must name an entry directly in the folder: one level down, beside it or by way of
  // dot-dot is refused. A missing file passes, but a dangling link doesn't, although following it
  // finds no file either.
  const std::vector<Case> cases = {
      {"missing folder, missing file", [] {}, in_folder, true},
      {"missing folder, a folder below it", [] {}, (folder / "sub" / "clip_a.jpg").string(), false},
      {"missing folder, a file beside it", [] {}, (temp.path() / "clip_a.jpg").string(), false},
      {"missing folder, dot-dot", [] {}, (folder / ".." / "clip_a.jpg").string(), false},
      {"missing folder, relative", [] {}, "montavo_thumbnails/clip_a.jpg", false},
      {"own folder, missing file", own_folder, in_folder, true},
      {"own folder, own file",
       [&] {
         own_folder();
         test_common::write_file(in_folder, "jpg");
       },
       in_folder, true},
      {"own folder, a file below it",
       [&] {
         fs::create_directories(folder / "sub");
         test_common::write_file(folder / "sub" / "clip_a.jpg", "jpg");
       },
       (folder / "sub" / "clip_a.jpg").string(), false},
      {"own folder, a link file",
       [&] {
         own_folder();
         test_common::write_file(temp.path() / "elsewhere.jpg", "jpg");
         fs::create_symlink(temp.path() / "elsewhere.jpg", in_folder);
       },
       in_folder, false},
      {"own folder, a dangling link file",
       [&] {
         own_folder();
         fs::create_symlink(temp.path() / "nothing.jpg", in_folder);
       },
       in_folder, false},
      {"a link in place of the folder",
       [&] {
         fs::create_directories(temp.path() / "real");
         fs::create_directory_symlink(temp.path() / "real", folder);
       },
       in_folder, false},
      {"a dangling link in place of the folder",
       [&] { fs::create_directory_symlink(temp.path() / "gone", folder); }, in_folder, false},
      {"a file in place of the folder", [&] { test_common::write_file(folder, "x"); }, in_folder,
       false},
  };
  for (const auto& c : cases) {
    // Empties the temporary folder so that each case starts from nothing. remove_all deletes a
    // link itself, not what it points to.
    for (const auto& e : fs::directory_iterator(temp.path())) fs::remove_all(e.path());
    c.make();
    EXPECT_EQ(agent::window_thumbnail(c.path, folder), c.passes) << c.what;
  }
}

// Another user's thumbnail folder, or another user's file in ours, is not the
// window's own.
TEST(ImportProject, AnotherUsersThumbnailsGetTheFullCheck) {
  // Only root may give a file to another user.
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's folder or file needs root";
  test_common::TempDir temp;
  const fs::path folder = temp.path() / "montavo_thumbnails";
  const fs::path file = folder / "clip_a.jpg";
  fs::create_directory(folder);
  test_common::write_file(file, "jpg");
  // Passing first shows that the change of owner alone turns the answer below.
  ASSERT_TRUE(agent::window_thumbnail(file.string(), folder));
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(agent::window_thumbnail(file.string(), folder));
  // With the file gone the path passes again, so the last check rests on the folder's owner alone.
  fs::remove(file);
  ASSERT_TRUE(agent::window_thumbnail(file.string(), folder));
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(agent::window_thumbnail(file.string(), folder));
}

// A FIFO in a project file's place answers at once instead of holding the call
// until someone writes to it.
TEST(ImportProject, AFifoIsRefusedAtOnce) {
  ToolApp app;
  const fs::path fifo = app.work / "pipe.vcproj";
  // The pipe lies in the allowed folder and has a project's ending, so only its kind can be the
  // reason for refusing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Runs on a thread of its own: opening a pipe for reading normally waits for a writer and would
  // hold up the whole test.
  auto pending = std::async(std::launch::async, [&] {
    return tools::call(app.handle, "import_project", args({{"path", fifo.string()}}));
  });
  if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Lets a reader that waits for a writer go.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing fails when no reader is waiting, so there may be nothing to
    // close.
    if (fd >= 0) ::close(fd);
    // Records the failure and goes on; leaving here would still block, since the future from
    // std::async waits for its thread when destroyed.
    ADD_FAILURE() << "the import waited for a writer";
  }
  auto out = pending.get();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "Couldn't read " + fifo.string() + ": not a regular file");
  EXPECT_TRUE(app.window.calls().empty());
}

}  // namespace
