// The voiceover tool with the system voice, and the preview frame tool on a
// generated 12 s video, both with the window stand-in.
#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/tools/tools.hpp"
#include "support/base64.hpp"
#include "tools/window.hpp"

namespace {

using namespace tools_test;
namespace tools = agent::tools;
using support::json::write_value;

// Runs the voiceover and preview tools through tools::call and checks three things: the value or
// error returned, the calls the scripted window received, and the files left on disk. The window
// answers from a script that reads a member of the app (`project` or `answer`) at the moment of
// each call, so a test changes that member between calls to change what the window reports. The
// naming and section time helpers are tested directly, with no window. Each test that needs an app
// builds its own, so recorded calls and folders start empty.
TEST(ShortName, FourWordsAndAnEllipsis) {
  EXPECT_EQ(tools::short_name("Welcome back to the channel"), "VO: Welcome back to the\u2026");
  // Runs of white space count as one gap and the trailing blanks add no fifth word, so exactly
  // four words get no ellipsis.
  EXPECT_EQ(tools::short_name("  Welcome  back\tto the  "), "VO: Welcome back to the");
  EXPECT_EQ(tools::short_name("Hi"), "VO: Hi");
  EXPECT_EQ(tools::short_name(""), "VO:");
  // Any Unicode white space parts words: no-break, ideographic, line separator.
  EXPECT_EQ(tools::short_name("Welcome\u00a0back\u3000to\u2028the channel"),
            "VO: Welcome back to the\u2026");
  EXPECT_EQ(tools::short_name("\u3000\u00a0Hi\u00a0"), "VO: Hi");
  // Other characters, and bytes that are not UTF-8, stay inside their word.
  EXPECT_EQ(tools::short_name("caf\u00e9\u200bau lait \xff\xfe ok"),
            "VO: caf\u00e9\u200bau lait \xff\xfe ok");
}

// A window with a project open: `project` is its get_state "project" value.
struct VoiceApp : ToolApp {
  // The script reads this on the window's thread, so reassign it only between tool calls.
  Value project = parse(R"({"id":"0b7f2a10-7c1e-4e55-9a3c-2f1d5b6c7a88","name":"Ads"})");
  VoiceApp() {
    // The base constructor has already started the window's thread; this replaces the default echo
    // script before any tool call is made.
    window.set_script([this](const std::string& tool, const Value& a) {
      if (tool == "get_state") {
        Value state = Value::object();
        // A discarded value leaves the key out, while a null value is sent as null. These are two
        // different replies for "no project".
        if (!project.is_discarded()) state["project"] = project;
        return Answer{true, state};
      }
      // A missing offset reads as 0 and passes, so only an offset given as text is refused.
      if (a.value("offset", Value(0)).is_string())
        return Answer{false, Value("`offset` must be a number of seconds.")};
      return Answer{true, parse(R"({"sound":"snd1"})")};
    });
  }
};

TEST(Voiceover, SpokenIntoTheOpenProjectAndPlaced) {
  VoiceApp app;
  auto out = tools::call(app.handle, "synthesize_voiceover",
                         args({{"text", "Welcome back to the channel"},
                               {"section", "Hook"},
                               {"voice", 7}}));
  ASSERT_TRUE(out.ok()) << out.error();
  const std::string path = out->value["path"];
  // The project's id names the folder, not its name "Ads".
  EXPECT_EQ(fs::path(path).parent_path(), app.root.path() / "data" / "projects" /
                                              "0b7f2a10-7c1e-4e55-9a3c-2f1d5b6c7a88" /
                                              "recordings");
  EXPECT_TRUE(fs::path(path).filename().string().starts_with("voiceover_"));
  EXPECT_TRUE(fs::is_regular_file(path));
  // A lower bound only, because the length of the speech depends on the voice installed.
  EXPECT_GT(out->value["secs"].get<double>(), 0.5);
  EXPECT_EQ(write_value(out->value["sound"]), R"({"sound":"snd1"})");
  auto calls = app.window.calls();
  // Exactly two calls, in this order: the project id from get_state is part of the path that
  // add_sound receives.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, "get_state");
  EXPECT_EQ(calls[1].first, "add_sound");
  // Both sides are compared as whole JSON text, so an extra key fails too. The `voice` argument
  // must therefore not reach the window.
  Value expected = Value::object();
  expected["section"] = "Hook";
  expected["path"] = path;
  expected["kind"] = "recording";
  expected["offset"] = 0;
  expected["name"] = "VO: Welcome back to the\u2026";
  EXPECT_EQ(write_value(calls[1].second), write_value(expected));

  // A name and an offset given are passed on; a text offset is the window's to refuse.
  auto named = tools::call(app.handle, "synthesize_voiceover",
                           args({{"text", "Buy it now"},
                                 {"section", "CTA"},
                                 {"name", "Closer"},
                                 {"offset", 2.5}}));
  ASSERT_TRUE(named.ok()) << named.error();
  EXPECT_EQ(app.window.calls().back().second["name"], "Closer");
  EXPECT_EQ(app.window.calls().back().second["offset"], 2.5);
  EXPECT_EQ(tools::call(app.handle, "synthesize_voiceover",
                        args({{"text", "Buy it now"}, {"section", "CTA"}, {"offset", "3"}}))
                .error(),
            "`offset` must be a number of seconds.");
}

TEST(Voiceover, WithoutSectionAndWithoutProject) {
  VoiceApp app;
  // The demo project has no id: the application's own recordings folder.
  app.project = parse(R"({"name":"Demo"})");
  auto out = tools::call(app.handle, "synthesize_voiceover",
                         args({{"text", "Four words only here"}, {"offset", 9}, {"name", "x"}}));
  ASSERT_TRUE(out.ok()) << out.error();
  // With no section nothing is placed, so there is no `sound` key, and the offset and name given
  // have no call to go into.
  EXPECT_EQ(out->value.size(), 2u);  // path and secs
  EXPECT_EQ(fs::path(out->value["path"].get<std::string>()).parent_path(),
            app.root.path() / "data" / "recordings");
  // Only get_state was asked; an add_sound would make this 2.
  EXPECT_EQ(app.window.calls().size(), 1u);

  // Spaces only: the synthesis refuses, after the project check.
  EXPECT_EQ(tools::call(app.handle, "synthesize_voiceover", args({{"text", "   "}})).error(),
            "Nothing to say: `text` is empty.");
  EXPECT_EQ(app.window.calls().size(), 2u);

  // Null and a missing key must both end in the same message.
  for (Value none : {Value(nullptr), Value(Value::value_t::discarded)}) {
    app.project = none;
    EXPECT_EQ(tools::call(app.handle, "synthesize_voiceover", args({{"text", "Hello"}})).error(),
              "No project is open. Call list_projects then open_project, or new_project.");
  }
  EXPECT_FALSE(fs::exists(app.root.path() / "data" / "recordings" / "none"));
  // The project is still the discarded one from the loop, yet the error is about the text: that
  // check comes before the project check, and a number counts as missing text.
  EXPECT_EQ(tools::call(app.handle, "synthesize_voiceover", args({{"text", 5}})).error(),
            "Missing `text`.");
}

// ---------------------------------------------------------------- preview frames

TEST(SectionTime, NamesOffsetsAndNumbers) {
  // The names hold traps: "Odd" appears twice, first with a start that is text, and two names
  // contain a "+" of their own.
  const Value reply = parse(R"({"section_starts":[{"section":"Hook","start":0},
      {"section":"Body","start":4.5},{"section":"Odd","start":"2"},{"section":"Odd","start":9},
      {"section":"Hook+nan","start":7},{"section":"A+B","start":3}]})");
  // A null `error` means success with time `t`; otherwise `t` is not looked at.
  struct Case {
    const char* at;
    double t;
    const char* error;
  } cases[] = {
      {"Hook", 0, nullptr},
      {"hook + 0.5", 0.5, nullptr},
      {"  BODY+1.5 ", 6, nullptr},
      {"Body+-1", 3.5, nullptr},
      {"Body+2e-1", 4.7, nullptr},
      {"Body+.5", 5, nullptr},
      {"Hook+nan", 7, nullptr},  // nan is no number: the whole text is the name
      {"A+B", 3, nullptr},       // the text after the last "+" is not a number
      {"Body+0x1p1", 0, "No section \"Body+0x1p1\" in this combination."},
      {"Body+", 0, "No section \"Body+\" in this combination."},
      {"Odd", 0, "No section \"Odd\" in this combination."},  // the first match has no number
      {"Outro", 0, "No section \"Outro\" in this combination."},
  };
  for (const auto& c : cases) {
    auto r = tools::section_time(reply, c.at);
    if (c.error) {
      // The words "a time" stand in when the call succeeds by mistake, so the failure output stays
      // readable and error() is not asked of a success.
      EXPECT_EQ(r.ok() ? "a time" : r.error(), c.error) << c.at;
    } else {
      ASSERT_TRUE(r.ok()) << c.at << ": " << r.error();
      EXPECT_DOUBLE_EQ(*r, c.t) << c.at;
    }
  }
  // Unlike nan, inf is taken as a number: 4.5 + inf is inf. Bringing it into the video's length is
  // left to the preview tool.
  EXPECT_EQ(tools::section_time(reply, "Body+inf").value(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(tools::section_time(parse("{}"), "Hook").error(), "No section times.");
}

// The width of a baseline or progressive JPEG, from its frame header.
int jpeg_width(const std::string& b) {
  // Starts after the two-byte start marker. The bound keeps every index up to i + 8 inside the
  // data.
  for (std::size_t i = 2; i + 9 < b.size();) {
    if (static_cast<unsigned char>(b[i]) != 0xFF) return -1;
    const unsigned char marker = static_cast<unsigned char>(b[i + 1]);
    // Big-endian. The casts matter because a plain char may be signed, and a byte of 0x80 or more
    // would then turn negative.
    const std::size_t len = (static_cast<unsigned char>(b[i + 2]) << 8) |
                            static_cast<unsigned char>(b[i + 3]);
    if (marker == 0xC0 || marker == 0xC2)
      return (static_cast<unsigned char>(b[i + 7]) << 8) | static_cast<unsigned char>(b[i + 8]);
    // The length counts its own two bytes but not the marker's two: with len 16 at i = 2 the next
    // marker is at 20.
    i += 2 + len;
  }
  return -1;
}

// An app whose window answers every render with one real video file, and whose temporary folder is
// private, so that a frame file left behind can be seen.
struct PreviewApp : ToolApp {
  // The base constructor has finished by now, so `work` exists and is in its canonical form.
  fs::path video = test_common::make_lavfi(work / "preview.mp4",
                                           "testsrc=size=640x360:rate=25:duration=12", std::nullopt);
  fs::path tmp = root.path() / "tmp";
  // Empty stands for no earlier value; the destructor then unsets the variable.
  std::string saved_tmp;
  Value answer;
  PreviewApp() {
    fs::create_directories(tmp);
    if (const char* t = std::getenv("TMPDIR")) saved_tmp = t;
    // This changes the whole process, so it has to precede the tool calls and be undone in the
    // destructor.
    setenv("TMPDIR", tmp.c_str(), 1);
    answer = parse(support::fmt(R"({"path":"{}","secs":12,"combination":0,"width":540,
        "height":960,"section_starts":[{"section":"Hook","start":0},{"section":"Body","start":4}]})",
                                video.string()));
    window.set_script([this](const std::string&, const Value& a) {
      // Combination 9 is the one that fails; any other gets the current `answer`.
      if (a["combination"] == 9) return Answer{false, Value("No combination 9.")};
      return Answer{true, answer};
    });
  }
  ~PreviewApp() {
    if (saved_tmp.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", saved_tmp.c_str(), 1);
  }
  bool tmp_empty() { return fs::is_empty(tmp); }
};

TEST(PreviewFrame, MomentsClampsAndThePicture) {
  PreviewApp app;
  // With nothing given the moment is 1.0. Late moments stop 0.05 short of the end, so 100 becomes
  // 12 - 0.05 = 11.95, and early ones stop at 0: Body starts at 4, and 4 - 9 = -5 gives 0. `t`
  // wins over `at`, so the unknown section "Ending" raises no error. An `at` that is no text, or a
  // combination that is negative or fractional, acts as if absent.
  struct Case {
    const char* args;
    std::uint64_t combination;
    double t;
  } cases[] = {
      {"{}", 0, 1.0},
      {R"({"t":100})", 0, 11.95},
      {R"({"t":2,"at":"Ending"})", 0, 2},
      {R"({"at":"hook + 0.5"})", 0, 0.5},
      {R"({"at":"Body+inf"})", 0, 11.95},
      {R"({"at":"Body+-9"})", 0, 0},
      {R"({"at":5})", 0, 1.0},
      {R"({"combination":-1})", 0, 1.0},
      {R"({"combination":1.5})", 0, 1.0},
      {R"({"combination":3,"t":6})", 3, 6},
  };
  for (const auto& c : cases) {
    auto out = tools::call(app.handle, "render_preview_frame", parse(c.args));
    ASSERT_TRUE(out.ok()) << c.args << ": " << out.error();
    EXPECT_EQ(app.window.calls().back().first, "render_one");
    EXPECT_EQ(write_value(app.window.calls().back().second),
              support::fmt(R"({"combination":{},"scale":0.5})", c.combination))
        << c.args;
    EXPECT_EQ(out->value["combination"], c.combination);
    EXPECT_DOUBLE_EQ(out->value["t"].get<double>(), c.t) << c.args;
    EXPECT_EQ(out->value["video"], app.answer);
    ASSERT_EQ(out->images.size(), 1u);
    auto jpeg = support::base64::decode(out->images[0]);
    ASSERT_TRUE(jpeg.ok());
    EXPECT_TRUE(jpeg->starts_with("\xFF\xD8"));
    // The source is 640 wide, so 540 shows that the picture was scaled.
    EXPECT_EQ(jpeg_width(*jpeg), 540) << c.args;
    EXPECT_TRUE(app.tmp_empty()) << c.args;  // the frame file is gone
  }
  // A video shorter than a second: the frame comes from its end.
  app.answer["secs"] = 0.5;
  auto short_one = tools::call(app.handle, "render_preview_frame", Value::object());
  ASSERT_TRUE(short_one.ok()) << short_one.error();
  // 0.5 - 0.05 = 0.45, which is below the default moment of 1.0.
  EXPECT_DOUBLE_EQ(short_one->value["t"].get<double>(), 0.45);
  app.answer.erase("secs");
  auto no_secs = tools::call(app.handle, "render_preview_frame", parse(R"({"t":5})"));
  ASSERT_TRUE(no_secs.ok()) << no_secs.error();
  // With no length reported, even the 5 asked for comes down to 0.
  EXPECT_EQ(no_secs->value["t"], 0.0);
}

TEST(PreviewFrame, Errors) {
  PreviewApp app;
  EXPECT_EQ(tools::call(app.handle, "render_preview_frame", parse(R"({"combination":9})")).error(),
            "No combination 9.");
  EXPECT_EQ(tools::call(app.handle, "render_preview_frame", parse(R"({"at":"Outro"})")).error(),
            "No section \"Outro\" in this combination.");
  // This reply has no section called "Hook+nan", so the same text that names a section in the
  // SectionTime test is refused here.
  EXPECT_EQ(tools::call(app.handle, "render_preview_frame", parse(R"({"at":"Hook+nan"})")).error(),
            "No section \"Hook+nan\" in this combination.");
  app.answer.erase("section_starts");
  EXPECT_EQ(tools::call(app.handle, "render_preview_frame", parse(R"({"at":"Hook"})")).error(),
            "No section times.");
  // ffmpeg fails on a file that is no video: its message, and no frame file left.
  const fs::path junk = app.work / "junk.mp4";
  test_common::write_file(junk, "junk");
  app.answer["path"] = junk.string();
  auto bad = tools::call(app.handle, "render_preview_frame", Value::object());
  ASSERT_FALSE(bad.ok());
  // The wording is ffmpeg's own, so only its presence is checked.
  EXPECT_FALSE(bad.error().empty());
  EXPECT_TRUE(app.tmp_empty());
  app.answer["path"] = 5;
  EXPECT_EQ(tools::call(app.handle, "render_preview_frame", Value::object()).error(),
            "The preview has no file.");
}

}  // namespace
