// Every command of the library through montavo-call against temporary folders,
// and the error table: each failure answers its text and leaves the data
// folder as it was.
#include <sys/stat.h>

#include <regex>

#include "commands/headless.hpp"
#include "commands/table.hpp"
#include "fixture.hpp"
#include "support/process.hpp"

namespace {

using namespace library_test;
using support::json::Value;

// The tests run the built program itself, so its argument parsing and output format are covered
// along with the commands.
const fs::path kCall = fs::path(MONTAVO_TEST_TOOLS_DIR) / "montavo-call";

// What a call came to. A program that did not start or printed something unexpected counts as a
// failure, with the reason in text.
struct Answer {
  bool ok = false;
  std::string text;  // the result's JSON text, or the error text
  // Meant for successful answers, whose text is JSON; an error text usually is not, and the parse
  // result is used without a check.
  Value json() const { return support::json::parse(text)->value; }
};

// montavo-call [--data-dir DATA] COMMAND ARGS with extra environment entries.
Answer call(const fs::path& data, const std::string& command, const std::string& args = "{}",
            const std::vector<std::string>& env = {},
            const std::vector<std::string>& options = {}) {
  // Runs "env NAME=VALUE... montavo-call [options] COMMAND ARGS". Going through env changes the
  // environment for this one call and leaves the test process alone.
  support::process::Command c;
  c.program = "/usr/bin/env";
  c.args = env;
  c.args.push_back(kCall.string());
  // An empty path leaves the option out altogether.
  if (!data.empty()) {
    c.args.push_back("--data-dir");
    c.args.push_back(data.string());
  }
  c.args.insert(c.args.end(), options.begin(), options.end());
  c.args.push_back(command);
  c.args.push_back(args);
  auto out = support::process::run(c);
  if (!out) return {false, "montavo-call did not run: " + out.error()};
  // Only the last line is the answer: from "note\nok null\n" the trailing newline goes first, then
  // everything up to the last remaining newline, and "ok null" yields the text "null".
  std::string last = out->out;
  while (!last.empty() && last.back() == '\n') last.pop_back();
  last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
  if (last.starts_with("ok ")) return {true, last.substr(3)};
  // Error texts are printed as JSON strings, so they are decoded before a test compares them.
  if (last.starts_with("error ")) {
    auto text = support::json::parse(last.substr(6));
    if (text && text->value.is_string()) return {false, text->value.get<std::string>()};
  }
  // Both streams go into the message, so that a crash can be understood from the test's output.
  return {false, "unexpected output: " + out->out + out->err};
}

// Paths are put into hand-written JSON arguments, where quotes and backslashes must be escaped.
std::string quoted(const std::string& s) {
  std::string out;
  support::json::append_string(out, s);
  return out;
}

// The card data sent with each write_project call that should get past its checks. The counts
// match the first test's project of one section with two clips and are not derived from it.
const std::string kMeta =
    R"({"name":"Call","section_count":1,"clip_count":2,"combination_count":2,"edited":true})";

TEST(LibraryCommands, EveryCommandRunsThroughMontavoCall) {
  // One folder is the application's data, the other stands for places a user picks. The steps
  // below build on each other, so their order matters: the copy, for example, is made from the
  // renamed project.
  TempDir data, files;
  const std::string id = kId;
  const std::string id_arg = R"({"id":")" + id + R"("})";

  EXPECT_EQ(call(data.path(), "list_projects").text, "[]");
  auto written =
      call(data.path(), "write_project",
           R"({"id":")" + id +
               R"(","project":{"sections":[{"clips":[1,2]}],"name":"Call"},"meta":)" + kMeta + "}");
  ASSERT_TRUE(written.ok) << written.text;
  EXPECT_EQ(written.json()["id"], id);
  EXPECT_EQ(written.json()["combination_count"], 2);
  // The file is indented by two spaces and its keys are sorted: sections was sent first, but name
  // is written first.
  EXPECT_EQ(read_file(data / "projects" / id / "project.vcproj"),
            "{\n  \"name\": \"Call\",\n  \"sections\": [\n    {\n      \"clips\": [\n        1,\n  "
            "      2\n      ]\n    }\n  ]\n}");

  // A null touch is accepted like an absent one.
  auto opened = call(data.path(), "read_project", R"({"id":")" + id + R"(","touch":null})");
  ASSERT_TRUE(opened.ok) << opened.text;
  EXPECT_TRUE(opened.text.starts_with(R"({"project":{"name":"Call",)")) << opened.text;
  EXPECT_TRUE(opened.text.ends_with(R"(,"restored":false})")) << opened.text;
  // The card is read after the first opening, which may have changed it; opening with touch false
  // must then leave it byte for byte the same.
  const std::string card = read_file(data / "projects" / id / "meta.json");
  EXPECT_TRUE(call(data.path(), "read_project", R"({"id":")" + id + R"(","touch":false})").ok);
  EXPECT_EQ(read_file(data / "projects" / id / "meta.json"), card);

  // The picture is put in place first: the command is given only its source, and its answer is to
  // name the file that lies there.
  spit(data / "projects" / id / "cover.jpg", "jpeg");
  auto cover =
      call(data.path(), "set_project_cover", R"({"id":")" + id + R"(","source":"clip:1"})");
  ASSERT_TRUE(cover.ok) << cover.text;
  EXPECT_EQ(cover.json()["cover_source"], "clip:1");
  EXPECT_EQ(cover.json()["cover"], (data / "projects" / id / "cover.jpg").string());

  EXPECT_EQ(call(data.path(), "rename_project", R"({"id":")" + id + R"(","name":"Renamed"})").text,
            "null");
  auto copy = call(data.path(), "duplicate_project", R"({"id":")" + id + R"(","name":"Copy"})");
  ASSERT_TRUE(copy.ok) << copy.text;
  const std::string copy_id = copy.json()["id"];

  // The project has an empty name, so the import takes the file's name without its extension.
  spit(files / "Imported.vcproj", R"({"name":"","sections":[]})");
  auto imported = call(data.path(), "import_project",
                       R"({"path":)" + quoted((files / "Imported.vcproj").string()) + "}");
  ASSERT_TRUE(imported.ok) << imported.text;
  EXPECT_EQ(imported.json()["name"], "Imported");

  auto list = call(data.path(), "list_projects");
  ASSERT_TRUE(list.ok);
  // The original, its copy and the import.
  EXPECT_EQ(list.json().size(), 3u);

  EXPECT_EQ(call(data.path(), "set_reopen_project", id_arg).text, "null");
  // Taking the id also clears it, so the second call answers null.
  EXPECT_EQ(call(data.path(), "take_reopen_project").text, quoted(id));
  EXPECT_EQ(call(data.path(), "take_reopen_project").text, "null");
  EXPECT_EQ(call(data.path(), "set_reopen_project", id_arg).text, "null");
  EXPECT_EQ(call(data.path(), "set_reopen_project").text, "null");  // absent id clears it
  EXPECT_FALSE(fs::exists(data / "reopen_project.txt"));

  // With nothing to migrate the answer is null. Once an old snapshot lies in the data folder, the
  // answer is a string and the snapshot is found under legacy.
  EXPECT_EQ(call(data.path(), "migrate_legacy_projects").text, "null");
  spit(data / "update_restore.vcproj", R"({"name":"Snapshot","sections":[]})");
  auto migrated = call(data.path(), "migrate_legacy_projects");
  ASSERT_TRUE(migrated.ok) << migrated.text;
  // Only the type is checked, because the value is not known beforehand.
  EXPECT_TRUE(support::json::parse(migrated.text)->value.is_string()) << migrated.text;
  EXPECT_TRUE(fs::exists(data / "legacy" / "update_restore.vcproj"));

  EXPECT_EQ(
      call(data.path(), "delete_project", R"({"id":")" + copy_id + R"(","permanent":true})").text,
      "null");
  EXPECT_FALSE(fs::exists(data / "projects" / copy_id));
  // To the Trash of a home of the test's own.
  const std::vector<std::string> home = {"HOME=" + (data / "home").string(),
                                         "XDG_DATA_HOME=" + (data / "xdg").string()};
  fs::create_directories(data / "home");
  EXPECT_EQ(
      call(data.path(), "delete_project", R"({"id":")" + id + R"(","permanent":false})", home).text,
      "null");
  EXPECT_FALSE(fs::exists(data / "projects" / id));
  // The whole project folder is moved, under its id, with its content still inside.
  EXPECT_TRUE(fs::exists(data / "xdg" / "Trash" / "files" / id / "project.vcproj"));

  const std::string exported = (files / "Export.vcproj").string();
  EXPECT_EQ(call(data.path(), "save_project",
                 R"({"path":)" + quoted(exported) + R"(,"project":{"b":1,"a":2}})")
                .text,
            "null");
  // Export follows the same form as the library's own files, sorted and indented; loading answers
  // the same object in compact form.
  EXPECT_EQ(read_file(exported), "{\n  \"a\": 2,\n  \"b\": 1\n}");
  EXPECT_EQ(call(data.path(), "load_project", R"({"path":)" + quoted(exported) + "}").text,
            R"({"a":2,"b":1})");

  // The record is given as an array, so the position decides the field: file name, path, sections,
  // duration, then null. Trailing fields may be left out.
  const std::string csv = (files / "out.csv").string();
  auto exported_csv =
      call(data.path(), "export_csv",
           R"({"outputPath":)" + quoted(csv) +
               R"(,"records":[["v.mp4","/o/v.mp4",[["Hook","h","/h.mp4"]],7.5,null]]})");
  EXPECT_EQ(exported_csv.text, "null");
  // The one section, Hook, adds four columns. The row fills clip and path with h and /h.mp4,
  // leaves both variants empty, writes 7.5 as 7.50 and ends with two empty fields for generated_at
  // and note.
  EXPECT_EQ(
      read_file(csv),
      "filename,filepath,Hook_clip,Hook_path,Hook_variant,Hook_section_variant,total_duration_sec,"
      "generated_at,note\nv.mp4,/o/v.mp4,h,/h.mp4,,,7.50,,\n");

  auto version = call(data.path(), "get_ffmpeg_version");
  ASSERT_TRUE(version.ok);
  // Both fallback answers are ruled out, so this test needs a working ffmpeg on the machine.
  EXPECT_NE(version.text, "\"unknown\"");
  EXPECT_NE(version.text, "\"not found\"");

  EXPECT_EQ(call(data.path(), "read_onboarding_state").json()["demo_loaded"], false);
  // Only two of the fields are sent. The state read back has all nine, the others filled with
  // false or null.
  EXPECT_EQ(
      call(data.path(), "save_onboarding_state", R"({"state":{"demo_loaded":true,"path":"own"}})")
          .text,
      "null");
  auto state = call(data.path(), "read_onboarding_state");
  EXPECT_EQ(
      state.text,
      R"({"demo_loaded":true,"demo_generated":false,"own_project_started":false,)"
      R"("add_section_tooltip_shown":false,"rate_prompt_shown":false,"rate_prompt_next_at":null,)"
      R"("path":"own","tour_hidden":false,"own_generated":false})");

  // The build puts the demo clips beside montavo-call, in its resource folder.
  auto demo = call(data.path(), "get_demo_dir");
  EXPECT_EQ(demo.text, quoted((fs::path(MONTAVO_TEST_TOOLS_DIR) / "demo").string()));
  auto clip = call(data.path(), "get_demo_clip_path", R"({"filename":"cta-2.mp4"})");
  ASSERT_TRUE(clip.ok) << clip.text;
  EXPECT_TRUE(fs::is_regular_file(clip.json().get<std::string>()));
  // A resource folder given as an option takes the place of the one beside the program.
  fs::create_directories(files / "res" / "demo");
  EXPECT_EQ(
      call(data.path(), "get_demo_dir", "{}", {}, {"--resource-dir", (files / "res").string()})
          .text,
      quoted((files / "res" / "demo").string()));

  EXPECT_EQ(call(data.path(), "get_autosave_path").text,
            quoted((data / "last_project.vcproj").string()));
  // The answer follows TMPDIR, and the command creates the folder itself, as the directory check
  // shows.
  auto temp = call(data.path(), "get_temp_output_dir", "{}", {"TMPDIR=" + files.path().string()});
  EXPECT_EQ(temp.text, quoted((files / "montavo_demo_output").string()));
  EXPECT_TRUE(fs::is_directory(files / "montavo_demo_output"));

  // open_in_finder with a stand-in opener (nothing can show a window here).
  fs::create_directories(files / "bin");
  // The script writes its argument to a temporary name and renames it, so the .arg file is
  // complete as soon as it exists and the wait below cannot read half of it.
  spit(files / "bin" / "xdg-open",
       "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.arg\"\n");
  // A newly written file has no execute bit, and without one the script could not be started from
  // PATH.
  fs::permissions(files / "bin" / "xdg-open", fs::perms::owner_all);
  auto opened_folder =
      call(data.path(), "open_in_finder", R"({"path":)" + quoted(files.path().string()) + "}",
           {"PATH=" + (files / "bin").string() + ":/usr/bin:/bin",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (files / "no-bus").string()});
  EXPECT_EQ(opened_folder.text, "null");
  // The command may answer before the opener has finished. The wait is at most 2000 times 5 ms,
  // about ten seconds.
  for (int i = 0; i < 2000 && !fs::exists(files / "bin" / "xdg-open.arg"); ++i) ::usleep(5000);
  EXPECT_EQ(read_file(files / "bin" / "xdg-open.arg"), files.path().string());
}

// An application handle whose path resolver has no folders.
class NoFolders : public commands::AppHandle {
 public:
  // Each lookup fails with a text of its own, so an expected message shows which lookup the error
  // came from.
  support::Result<fs::path> app_data_dir() const override {
    return support::error("no home folder");
  }
  support::Result<fs::path> resource_dir() const override {
    return support::error("no executable path");
  }
  // Events are dropped, as this test looks only at the answers.
  void emit(std::string_view, std::string) override {}
  support::ManagedState& state() override { return state_; }

 private:
  support::ManagedState state_;
};

// Calls the command table inside the test process, because a handle of the test's own is the way
// to make the folder lookup fail.
TEST(LibraryCommands, WithoutAnApplicationDataFolder) {
  NoFolders app;
  // The arguments are literals of this test, so the parse result is used without a check.
  auto run = [&](const char* name, const std::string& args) {
    return commands::call(commands::table(), app, name, *support::json::parse(args));
  };
  // The same cause carries a different prefix, or none, depending on the command. The last three
  // rows must succeed: they have a sensible answer without a data folder.
  struct Case {
    const char* command;
    std::string args;
    std::string error;  // empty: succeeds
  } cases[] = {
      {"list_projects", "{}", "No app data folder: no home folder"},
      {"read_project", R"({"id":")" + std::string(kId) + R"("})",
       "No app data folder: no home folder"},
      {"migrate_legacy_projects", "{}", "No app data folder: no home folder"},
      {"set_reopen_project", R"({"id":")" + std::string(kId) + R"("})", "no home folder"},
      {"save_onboarding_state", R"({"state":{}})", "Failed to create app data dir: no home folder"},
      {"get_autosave_path", "{}", "Failed to resolve app data dir: no home folder"},
      {"take_reopen_project", "{}", ""},
      {"read_onboarding_state", "{}", ""},
      {"get_demo_dir", "{}", ""},
  };
  for (const auto& c : cases) {
    auto r = run(c.command, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.command << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.command;
      EXPECT_EQ(r.error(), c.error) << c.command;
    }
  }
  // Without a data folder there can be no stored id, so the answer is the same as when none was
  // set.
  EXPECT_EQ(*run("take_reopen_project", "{}"), "null");
  EXPECT_EQ(*run("get_ffmpeg_version", "{}"), "\"not found\"");  // no AppState registered
}

// Each row: what is put on disk first, the call, and its error text (a
// trailing "*" asks only for that beginning). The data folder must not change.
TEST(LibraryCommands, ErrorTable) {
  TempDir data, files;
  const std::string id = kId;
  const fs::path dir = data / "projects" / id;
  // A valid project has to exist, so that a failing command would have something to damage.
  ASSERT_TRUE(
      call(data.path(), "write_project",
           R"({"id":")" + id + R"(","project":{"name":"x","sections":[]},"meta":)" + kMeta + "}")
          .ok);
  // Three ways for a file not to be a project: valid JSON that is no object, JSON cut off in the
  // middle, and an object that lacks its sections.
  spit(files / "array.vcproj", "[1]");
  spit(files / "broken.vcproj", "{\"sections\": [");
  spit(files / "no-sections.vcproj", R"({"name":"x"})");
  // A folder with a file's name makes creating the CSV fail at the opening step; /dev/full in a
  // later row lets it open and fails when the data is flushed.
  fs::create_directories(files / "folder.csv");
  // A well-formed id without a project, so those rows get past the id check and fail later.
  const std::string other = kId2;
  // A plain file in this place makes creating the project folder fail even for a user who may
  // write everywhere.
  spit(data / "projects" / "ffffffff-ffff-4fff-8fff-ffffffffffff",
       "a file where a project folder would be");
  const std::string path_of = R"({"path":)";
  auto p = [&](const fs::path& f) { return path_of + quoted(f.string()) + "}"; };
  const std::string record = R"({"filename":"v","filepath":"/v","sections":[]})";

  // The rows are independent of each other. Together they cover the stages a call can fail at: an
  // unknown command (names are case-sensitive), a missing key, a wrong type, a value that is
  // refused, and an error from the file system.
  struct Case {
    std::string command, args, error;
  } cases[] = {
      {"List_projects", "{}", "Command List_projects not found"},
      {"read_project", "{}", "command read_project missing required key id"},
      {"read_project", R"({"id":")" + id + R"(","touch":"yes"})",
       "invalid args `touch` for command `read_project`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"read_project", R"({"id":"nope"})", "Not a project id: nope"},
      {"read_project", R"({"id":")" + other + R"("})", "This project can't be read"},
      {"write_project", R"({"id":")" + id + R"(","project":[],"meta":)" + kMeta + "}",
       "Project must be a JSON object"},
      {"write_project", R"({"id":")" + id + R"(","project":{},"meta":{"name":"x"}})",
       "invalid args `meta` for command `write_project`: missing field `section_count`"},
      {"write_project",
       R"({"id":"ffffffff-ffff-4fff-8fff-ffffffffffff","project":{},"meta":)" + kMeta + "}",
       "Couldn't create the project folder: *"},
      {"set_project_cover", R"({"id":")" + other + R"(","source":"s"})",
       "This project has no card yet"},
      {"rename_project", R"({"id":")" + other + R"(","name":"n"})",
       "Couldn't write " + (data / "projects" / other / "meta.tmp").string() +
           ": No such file or directory"},
      {"duplicate_project", R"({"id":")" + other + R"(","name":"n"})",
       "This project can't be read"},
      {"delete_project", R"({"id":"x","permanent":true})", "Not a project id: x"},
      {"delete_project", R"({"id":")" + id + R"("})",
       "command delete_project missing required key permanent"},
      {"import_project", p(files / "missing.vcproj"),
       "Couldn't read " + (files / "missing.vcproj").string() + ": No such file or directory"},
      {"import_project", p(files / "array.vcproj"), "It isn't a Montavo project, or it's damaged"},
      {"import_project", p(files / "broken.vcproj"), "It isn't a Montavo project, or it's damaged"},
      {"import_project", p(files / "no-sections.vcproj"),
       "It isn't a Montavo project, or it's damaged"},
      {"set_reopen_project", R"({"id":"word"})", "Not a project id: word"},
      {"load_project", p(files / "missing.vcproj"),
       "Failed to read project file: No such file or directory"},
      {"load_project", p(files / "broken.vcproj"), "Failed to parse project file: *"},
      {"load_project", p(files / "array.vcproj"), "Project file is not a JSON object"},
      {"save_project", path_of + quoted((files / "x.vcproj").string()) + R"(,"project":"text"})",
       "Project must be a JSON object"},
      {"save_project",
       path_of + quoted((files / "none" / "x.vcproj").string()) + R"(,"project":{}})",
       "Failed to write project file: No such file or directory"},
      {"export_csv", R"({"records":[],"outputPath":"/nowhere/x.csv"})", "No records to export"},
      {"export_csv", R"({"records":[["a","b",[],null]],"outputPath":"x.csv"})",
       "invalid args `records` for command `export_csv`: invalid length 4, expected struct "
       "CombinationRecord with 8 elements"},
      {"export_csv",
       R"({"records":[{"filename":"a","filepath":"b","sections":[],"transitions":["fade"]}],"outputPath":"x"})",
       "invalid args `records` for command `export_csv`: unknown variant `fade`, expected *"},
      {"export_csv",
       R"({"records":[)" + record + R"(],"outputPath":)" + quoted((files / "folder.csv").string()) +
           "}",
       "Failed to create CSV file: Is a directory"},
      {"export_csv", R"({"records":[)" + record + R"(],"outputPath":"/dev/full"})",
       "Failed to flush CSV: No space left on device"},
      {"save_onboarding_state", R"({"state":{"tour_hidden":null}})",
       "invalid args `state` for command `save_onboarding_state`: invalid type: null, expected a "
       "boolean"},
      {"get_demo_clip_path", R"({"filename":"../meta.json"})",
       "Demo clip not found: " +
           (fs::path(MONTAVO_TEST_TOOLS_DIR) / "demo" / "../meta.json").string()},
      {"get_demo_clip_path", R"({"filename":"missing.mp4"})",
       "Demo clip not found: " +
           (fs::path(MONTAVO_TEST_TOOLS_DIR) / "demo" / "missing.mp4").string()},
      {"open_in_finder", p(files.path()), "Failed to open Finder: No such file or directory"},
  };
  // Taken after all preparation, so a difference later on comes from a command. It is compared
  // after each row, which ties a change to the call that made it.
  const auto before = snapshot(data.path());
  for (const auto& c : cases) {
    std::vector<std::string> env;
    // This folder is not created, so no opener is found there. montavo-call itself still starts,
    // because it is given by its full path.
    if (c.command == "open_in_finder") env = {"PATH=" + (files / "empty-bin").string()};
    auto a = call(data.path(), c.command, c.args, env);
    // Stops the whole table at the first call that succeeds: such a call may have changed the
    // folder, and the later comparisons would mean nothing.
    ASSERT_FALSE(a.ok) << c.command << " " << c.args << " -> " << a.text;
    // For "Failed to parse project file: *" the star is cut off and the rest must begin the
    // answer; what follows is the parser's own wording, which the test leaves open.
    if (c.error.ends_with('*'))
      EXPECT_TRUE(a.text.starts_with(c.error.substr(0, c.error.size() - 1))) << a.text;
    else
      EXPECT_EQ(a.text, c.error) << c.command << " " << c.args;
    EXPECT_EQ(snapshot(data.path()), before) << c.command << " " << c.args;
  }

  // Scratch folder planted as a link by someone else.
  fs::create_directory_symlink(data.path(), files / "montavo_demo_output");
  // The link leads to the data folder, so a command that followed it would find an existing
  // directory and accept it. The refusal must name the link and leave its target alone.
  auto temp = call(data.path(), "get_temp_output_dir", "{}", {"TMPDIR=" + files.path().string()});
  EXPECT_EQ(temp.text, "Failed to create temp dir: " + (files / "montavo_demo_output").string() +
                           " is a symbolic link");
  EXPECT_EQ(snapshot(data.path()), before);
}

// A volume without a Trash answers the failed move, so the user can delete for good.
TEST(LibraryCommands, TrashOnAVolumeWithoutOne) {
  // Only the device numbers are used: when they are equal, both paths lie on one file system and
  // the test could not produce the failing move.
  struct stat shm {
  }, tmp{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "no separate memory volume";
  // The project lies on the memory volume and the home on another one, so moving it to the home's
  // Trash cannot be a simple rename.
  TempDir data("/dev/shm");
  TempDir home;
  const std::string id = kId;
  ASSERT_TRUE(call(data.path(), "write_project",
                   R"({"id":")" + id + R"(","project":{},"meta":)" + kMeta + "}")
                  .ok);
  const auto before = snapshot(data.path());
  auto a = call(data.path(), "delete_project", R"({"id":")" + id + R"(","permanent":false})",
                {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / "xdg").string()});
  // The command reports the failure and does not delete the project in place of moving it; the
  // snapshot shows that everything is still there.
  ASSERT_FALSE(a.ok);
  EXPECT_TRUE(a.text.starts_with("Couldn't move the project to the Trash: ")) << a.text;
  EXPECT_EQ(snapshot(data.path()), before);
  // The permanent way must still work after the failed move, on the same project.
  EXPECT_EQ(call(data.path(), "delete_project", R"({"id":")" + id + R"(","permanent":true})").text,
            "null");
}

}  // namespace

namespace {

// A save removes what an earlier save of the same file, killed mid-write, left
// behind: our writer's hidden siblings of a process that is gone. Others stay.
TEST(LibraryCommands, SaveProjectRemovesLeftoversOfKilledSaves) {
  TempDir data, files;
  // Leftovers are recognised by name: a dot, the target's file name, a process id, a dash, a
  // number and .tmp.
  const fs::path target = files / "Export.vcproj";
  // This is the largest 32-bit signed number, far above the process ids Linux hands out.
  const std::string gone = ".Export.vcproj.2147483647-0.tmp";  // no process has this id
  // The test's own id belongs to a process that is alive, so this file could be a save still going
  // on and must stay.
  const std::string running = ".Export.vcproj." + std::to_string(::getpid()) + "-3.tmp";
  // Each name misses one condition: the process is still running, there is no process id, it
  // belongs to another target, or it lacks the hidden form.
  const std::vector<std::string> others = {running, ".Export.vcproj.notes.tmp",
                                           ".Other.vcproj.2147483647-0.tmp", "Export.tmp"};
  spit(files / gone, "{\"half");
  // A second leftover, empty and with another number, shows that neither the size nor the counter
  // matters and that one save removes several.
  spit(files / ".Export.vcproj.99999999-12.tmp", "");
  for (const auto& name : others) spit(files / name, "keep");
  auto saved = call(data.path(), "save_project",
                    R"({"path":)" + quoted(target.string()) + R"(,"project":{"a":1}})");
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(read_file(target), "{\n  \"a\": 1\n}");
  EXPECT_FALSE(fs::exists(files / gone));
  EXPECT_FALSE(fs::exists(files / ".Export.vcproj.99999999-12.tmp"));
  // The content is compared and not just the presence, so a file that was emptied or rewritten
  // would be noticed too.
  for (const auto& name : others) EXPECT_EQ(read_file(files / name), "keep") << name;
}

// A FIFO where another app's settings or our own settings belong is no
// regular file: the status is answered at once instead of waiting for a writer.
TEST(LibraryCommands, FifosInPlaceOfSettingsFilesDoNotHang) {
  TempDir data;
  const fs::path home = data / "home";
  // Three files of other programs below the home folder and one of our own in the data folder;
  // each is made a FIFO, so each read is put to the test.
  const std::vector<fs::path> fifos = {home / ".config/Claude/claude_desktop_config.json",
                                       home / ".claude.json", home / ".codex/config.toml",
                                       data / "agent.json"};
  for (const auto& f : fifos) {
    fs::create_directories(f.parent_path());
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and here no
    // one does.
    ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0) << f;
  }
  support::process::Command c;
  c.program = "/usr/bin/env";
  // HOME leads into the temporary folder, and the other two variables are set here as well, so the
  // runner's own values do not reach the program.
  c.args = {"HOME=" + home.string(), "XDG_CONFIG_HOME=", "CODEX_HOME=", kCall.string(),
            "--data-dir", data.path().string(), "agent_clients", "{}"};
  // Started directly and not through call(), which sets no time limit: a blocked program would
  // then hold up the whole suite.
  auto child = support::process::spawn(c);
  ASSERT_TRUE(child) << child.error();
  auto out = child->wait({.time_limit = std::chrono::seconds(20)});
  ASSERT_TRUE(out) << out.error();
  // Tells a program that ended by itself from one that was stopped, for instance at the time
  // limit.
  ASSERT_EQ(out->ending, support::process::Ending::exited) << "montavo-call did not answer in 20 s";
  EXPECT_NE(out->out.find("ok {\"desktop\":"), std::string::npos) << out->out << out->err;
  // The entries must still be FIFOs: asking for the status may not replace them with regular
  // files.
  for (const auto& f : fifos) EXPECT_TRUE(fs::is_fifo(f)) << f;
}

}  // namespace
