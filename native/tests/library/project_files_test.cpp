// Project files by path, the file-manager opener and the ffmpeg version.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "commands/project.hpp"
#include "fixture.hpp"
#include "support/process.hpp"

namespace {

using namespace library_test;
namespace pr = commands::project;
using support::json::Value;

Value doc(const std::string& text) { return support::json::parse(text)->value; }

void script(const fs::path& path, const std::string& body) {
  spit(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

TEST(ProjectFiles, LoadAnswersObjectsOnly) {
  TempDir dir;
  spit(dir / "ok.vcproj", R"( {"name":"x","sections":[]} )");
  auto v = pr::load_project(dir / "ok.vcproj");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, doc(R"({"name":"x","sections":[]})"));

  struct Case {
    const char* content;
    const char* error_start;
  } cases[] = {
      {"[1,2]", "Project file is not a JSON object"},
      {"", "Failed to parse project file: "},
      {"{\"a\":1} x", "Failed to parse project file: "},
      {"{\"a\":\"\xc3\x28\"}", "Failed to read project file: "},
  };
  for (const auto& c : cases) {
    spit(dir / "bad.vcproj", c.content);
    auto r = pr::load_project(dir / "bad.vcproj");
    ASSERT_FALSE(r) << c.content;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_EQ(slurp(dir / "bad.vcproj"), c.content);
  }
  auto r = pr::load_project(dir / "missing.vcproj");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to read project file: No such file or directory");
}

TEST(ProjectFiles, SaveSortsKeysAndReplacesAtomically) {
  TempDir dir;
  const fs::path file = dir / "Export.vcproj";
  spit(file, "old content");
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(pr::save_project(file, doc(R"({"settings":{},"name":"N","sections":[1]})")));
  EXPECT_EQ(slurp(file), "{\n  \"name\": \"N\",\n  \"sections\": [\n    1\n  ],\n  \"settings\": {}\n}");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // No temporary file is left beside it, and a user's own "Export.tmp" is safe.
  spit(dir / "Export.tmp", "the user's");
  ASSERT_TRUE(pr::save_project(file, doc("{}")));
  EXPECT_EQ(slurp(dir / "Export.tmp"), "the user's");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);

  // Written through a link, which stays a link.
  TempDir real;
  spit(real / "target.vcproj", "x");
  fs::create_symlink(real / "target.vcproj", dir / "link.vcproj");
  ASSERT_TRUE(pr::save_project(dir / "link.vcproj", doc(R"({"a":1})")));
  EXPECT_TRUE(fs::is_symlink(dir / "link.vcproj"));
  EXPECT_EQ(slurp(real / "target.vcproj"), "{\n  \"a\": 1\n}");
}

TEST(ProjectFiles, SaveFailuresChangeNothing) {
  TempDir dir;
  auto r = pr::save_project(dir / "x.vcproj", doc("[1]"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Project must be a JSON object");
  EXPECT_FALSE(fs::exists(dir / "x.vcproj"));
  r = pr::save_project(dir / "missing" / "x.vcproj", doc("{}"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to write project file: No such file or directory");
  fs::create_directories(dir / "folder.vcproj" / "inside");
  const auto before = snapshot(dir.path());
  r = pr::save_project(dir / "folder.vcproj", doc("{}"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to write project file: ")) << r.error();
  EXPECT_EQ(snapshot(dir.path()), before);  // the temporary file is cleaned up
}

TEST(ProjectFiles, FfmpegVersionWord) {
  TempDir dir;
  struct Case {
    const char* body;
    const char* answer;
  } cases[] = {
      {"printf 'ffmpeg version 6.1.2 Copyright (c) the developers\\nbuilt with gcc\\n'", "6.1.2"},
      {"printf 'ffmpeg version 6.1.2\\r\\nconfiguration: x\\n'", "6.1.2"},
      {"printf 'ffmpeg version n7.0-12-gabc\\tand more'", "n7.0-12-gabc"},
      {"printf 'ffmpeg version \\n6.1\\n'", "unknown"},
      {"printf 'ffmpeg version    \\n'", "unknown"},
      {"printf 'ffprobe version 6.1.2\\n'", "unknown"},
      {"printf ''", "unknown"},
      {"echo 'ffmpeg version 6.1.2' >&2; exit 1", "not found"},
      {"kill -9 $$", "not found"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const fs::path fake = dir / ("ffmpeg" + std::to_string(i++));
    script(fake, std::string(c.body) + "\n");
    EXPECT_EQ(pr::ffmpeg_version(fake), c.answer) << c.body;
  }
  EXPECT_EQ(pr::ffmpeg_version(dir / "no-such-program"), "not found");

  // The real program answers the word of its own first line.
  support::process::Command real;
  real.program = "ffmpeg";
  real.args = {"-version"};
  auto out = support::process::run(real);
  ASSERT_TRUE(out && out->status.success());
  const std::string word = pr::version_from_output(out->out);
  EXPECT_NE(word, "unknown");
  EXPECT_TRUE(out->out.starts_with("ffmpeg version " + word + " "));
  EXPECT_EQ(pr::ffmpeg_version("ffmpeg"), word);
}

// Runs with a fake xdg-open first in PATH and no session bus, restoring both.
class OpenInFinder : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus) old_bus_ = bus;
    script(bin_ / "xdg-open", "printf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
    ::setenv("PATH", (bin_.path().string() + ":" + old_path_).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (bin_ / "no-bus").string()).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    if (old_bus_)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", old_bus_->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // What the fake opener was started with, once it has run.
  std::string opened() {
    const fs::path args = bin_ / "xdg-open.args";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(args) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string text = slurp(args);
    fs::remove(args);
    return text;
  }
  TempDir bin_;
  std::string old_path_;
  std::optional<std::string> old_bus_;
};

TEST_F(OpenInFinder, FoldersOpenAndFilesFallBackToTheirFolder) {
  TempDir media;
  spit(media / "clip with space.mp4", "x");
  ASSERT_TRUE(pr::open_in_finder(media.path()));
  EXPECT_EQ(opened(), media.path().string() + "\n");
  ASSERT_TRUE(pr::open_in_finder(media / "clip with space.mp4"));
  EXPECT_EQ(opened(), media.path().string() + "\n");
  // A path with shell syntax reaches the opener as one plain argument.
  const fs::path odd = media / "$(touch pwned);x";
  fs::create_directories(odd);
  ASSERT_TRUE(pr::open_in_finder(odd));
  EXPECT_EQ(opened(), odd.string() + "\n");
  EXPECT_FALSE(fs::exists(media / "pwned"));
}

TEST_F(OpenInFinder, MissingOpenerIsAnError) {
  ::setenv("PATH", (bin_ / "empty").c_str(), 1);
  auto r = pr::open_in_finder(bin_.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to open Finder: No such file or directory");
}

}  // namespace
