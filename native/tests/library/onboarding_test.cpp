// Onboarding flags, the demo folder and clips, the autosave path and the
// private scratch output folder.
#include <sys/stat.h>
#include <unistd.h>

#include "commands/onboarding.hpp"
#include "fixture.hpp"

namespace {

using namespace library_test;
namespace o = commands::onboarding;

// Every non-empty text below sets demo_loaded to true, so a reader that kept the usable part of a
// bad file would differ from the defaults and fail here.
TEST(Onboarding, MissingOrUnusableFilesReadAsDefaults) {
  TempDir data;
  const o::OnboardingState defaults{};
  EXPECT_EQ(o::read_onboarding_state(data.path()), defaults);
  EXPECT_EQ(
      support::json::write(o::read_onboarding_state(data.path())),
      R"({"demo_loaded":false,"demo_generated":false,"own_project_started":false,)"
      R"("add_section_tooltip_shown":false,"rate_prompt_shown":false,"rate_prompt_next_at":null,)"
      R"("path":null,"tour_hidden":false,"own_generated":false})");
  // In order: null for a flag, a number for a text, a second value after the first, a repeated
  // key, an array of ten values where the state has nine fields, a byte that is not valid UTF-8,
  // and an empty file. One such fault discards the whole record.
  const char* unusable[] = {
      R"({"demo_loaded":true,"tour_hidden":null})",
      R"({"demo_loaded":true,"path":3})",
      R"({"demo_loaded":true} {"demo_loaded":true})",
      R"({"demo_loaded":true,"demo_loaded":true})",
      "[true,true,true,true,true,null,null,true,true,true]",
      "{\"demo_loaded\":true,\"path\":\"\xff\"}",
      "",
  };
  for (const char* text : unusable) {
    spit(o::onboarding_path(data.path()), text);
    EXPECT_EQ(o::read_onboarding_state(data.path()), defaults) << text;
  }
  EXPECT_EQ(o::read_onboarding_state(fs::path()), defaults);
}

// Missing keys take their defaults and unknown keys are ignored, while a known key of the wrong
// type discards the record, as the test above shows.
TEST(Onboarding, PartialRecordsKeepTheirDefaults) {
  TempDir data;
  spit(o::onboarding_path(data.path()), " {\"demo_loaded\":true,\"unknown\":[1]}\n");
  auto s = o::read_onboarding_state(data.path());
  EXPECT_TRUE(s.demo_loaded);
  EXPECT_FALSE(s.demo_generated);
  EXPECT_EQ(s.path, std::nullopt);
  // The array form fills the fields in the order of the keys: demo_loaded true, demo_generated
  // false, own_project_started true, two more false, then the date and a null path. The two fields
  // after those seven, tour_hidden and own_generated, stay false.
  spit(o::onboarding_path(data.path()), R"([true,false,true,false,false,"2027-01-01",null])");
  s = o::read_onboarding_state(data.path());
  EXPECT_TRUE(s.demo_loaded && s.own_project_started && !s.tour_hidden);
  EXPECT_EQ(s.rate_prompt_next_at, "2027-01-01");
}

TEST(Onboarding, SaveWritesAllNineKeysInOrder) {
  TempDir data;
  o::OnboardingState s;
  s.demo_loaded = true;
  // The quotes make the saved text need escaping, so the comparison at the end also proves that
  // writing and reading undo each other.
  s.rate_prompt_next_at = "later \"soon\"";
  s.own_generated = true;
  ASSERT_TRUE(o::save_onboarding_state(data / "nested" / "app", s));
  EXPECT_EQ(read_file(data / "nested" / "app" / "onboarding.json"),
            "{\n"
            "  \"demo_loaded\": true,\n"
            "  \"demo_generated\": false,\n"
            "  \"own_project_started\": false,\n"
            "  \"add_section_tooltip_shown\": false,\n"
            "  \"rate_prompt_shown\": false,\n"
            "  \"rate_prompt_next_at\": \"later \\\"soon\\\"\",\n"
            "  \"path\": null,\n"
            "  \"tour_hidden\": false,\n"
            "  \"own_generated\": true\n"
            "}");
  EXPECT_EQ(o::read_onboarding_state(data / "nested" / "app"), s);
}

TEST(Onboarding, SaveFailures) {
  TempDir data;
  // A regular file in the place of a parent folder makes folder creation fail for root too, so no
  // change of user is needed.
  spit(data / "file", "x");
  auto r = o::save_onboarding_state(data / "file" / "app", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to create app data dir: ")) << r.error();
  fs::create_directories(data / "app" / "onboarding.json");  // a folder in the way
  r = o::save_onboarding_state(data / "app", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to write onboarding state: Is a directory");
}

TEST(Onboarding, DemoFolderAndClips) {
  TempDir resources;
  // Without a demo entry in the resource folder: the folder the build made.
  const fs::path built = o::resolve_demo_dir(resources.path());
  EXPECT_EQ(built.filename(), "demo");
  EXPECT_NE(built.parent_path(), resources.path());
  // These clips have to be present in the folder the build made. The size floor catches one that
  // is there but empty or cut short.
  for (const char* clip : {"hook-1.mp4", "hook-2.mp4", "hook-3.mp4", "body-1.mp4", "body-2.mp4",
                           "cta-1.mp4", "cta-2.mp4"}) {
    auto path = o::demo_clip_path(built, clip);
    ASSERT_TRUE(path) << path.error();
    EXPECT_GT(fs::file_size(*path), 10000u) << clip;
  }
  // One byte is enough: a demo entry in the resource folder wins over the built one, and a clip is
  // answered without a look at its content.
  spit(resources / "demo" / "hook-1.mp4", "x");
  EXPECT_EQ(o::resolve_demo_dir(resources.path()), resources / "demo");
  EXPECT_EQ(*o::demo_clip_path(resources / "demo", "hook-1.mp4"),
            (resources / "demo" / "hook-1.mp4").string());

  // Names that would leave the folder are refused even when their target exists.
  spit(resources / "secret.txt", "outside");
  const fs::path demo = resources / "demo";
  // The first two names reach the file just written, and "..", "." and "" reach existing folders,
  // so for these five only a check of the name itself explains the refusal.
  const std::string names[] = {
      "../secret.txt", (resources / "secret.txt").string(), "sub/x.mp4", "..", ".", "", "a..b"};
  for (const auto& name : names) {
    auto r = o::demo_clip_path(demo, name);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().starts_with("Demo clip not found: ")) << r.error();
  }
  auto r = o::demo_clip_path(demo, "nope.mp4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Demo clip not found: " + (demo / "nope.mp4").string());
}

// The answer is only a path: the folder is made ready for a later save, but no project file
// appears before something is saved.
TEST(Onboarding, AutosavePathCreatesTheDataFolderOnly) {
  TempDir data;
  auto path = o::autosave_path(data / "app");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (data / "app" / "last_project.vcproj").string());
  EXPECT_TRUE(fs::is_directory(data / "app"));
  EXPECT_FALSE(fs::exists(*path));
  // An empty folder path fails one step earlier than a folder that can't be made, hence the
  // different start of the message.
  auto r = o::autosave_path(fs::path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to resolve app data dir: "));
  spit(data / "file", "x");
  r = o::autosave_path(data / "file");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to create app data dir: ")) << r.error();
}

TEST(Onboarding, ScratchOutputFolderIsPrivate) {
  TempDir temp;
  const fs::path dir = temp / "montavo_demo_output";
  auto first = o::temp_output_dir(temp.path());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, dir.string());
  struct stat st {};
  // lstat looks at the entry itself, so a link under this name would not pass for the folder. The
  // mask keeps the nine permission bits, and 0700 leaves them to the owner alone.
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second call must accept the folder it made before and leave finished renders in it.
  spit(dir / "render.mp4", "kept");
  auto second = o::temp_output_dir(temp.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(read_file(dir / "render.mp4"), "kept");

  // A link planted under the name is refused, not followed.
  TempDir other;
  fs::remove_all(dir);
  fs::create_directory_symlink(other.path(), dir);
  auto r = o::temp_output_dir(temp.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create temp dir: " + dir.string() + " is a symbolic link");
  // This removes the link and not the folder it points to, which frees the name for the next case.
  fs::remove(dir);
  spit(dir, "a file");
  r = o::temp_output_dir(temp.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create temp dir: " + dir.string() + " is not a folder");
  fs::remove(dir);

  // Another user's folder (needs root to make one).
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's folder needs root";
  fs::create_directory(dir);
  // The process stays root while the folder now belongs to user 65534, so owner and caller differ.
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  r = o::temp_output_dir(temp.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create temp dir: " + dir.string() + " belongs to another user");
}

// Every spelling of the scratch folder is that folder, made or not yet made (a
// restart empties the temp folder); nearby folders are not.
TEST(Onboarding, ScratchFolderByAnySpelling) {
  TempDir temp;
  const std::string dir = (temp / "montavo_demo_output").string();
  fs::create_directories(temp / "work");
  // The link is made before its target and dangles until temp_output_dir creates the folder.
  fs::create_directory_symlink(dir, temp / "work" / "renders");
  struct Case {
    std::string path;
    bool made, missing;  // the answer while the folder exists, and while it does not
  };
  // "sub" never exists, so "/sub/.." has to be resolved from the text alone. The link spelling
  // needs the disk, so it counts only while the folder exists. The "_2" name rules out a bare
  // prefix comparison, and a relative name is not looked up inside the temp folder.
  const std::vector<Case> cases = {
      {dir, true, true},
      {dir + "/", true, true},
      {(temp / "." / "montavo_demo_output").string(), true, true},
      {(temp / "work" / ".." / "montavo_demo_output").string(), true, true},
      {dir + "/sub/..", true, true},
      {(temp / "work" / "renders").string(), true, false},
      {(temp / "work" / "renders").string() + "/", true, false},
      {dir + "_2", false, false},
      {temp.path().string(), false, false},
      {dir + "/sub", false, false},
      {"montavo_demo_output", false, false},
      {"", false, false},
  };
  ASSERT_TRUE(o::temp_output_dir(temp.path()));
  for (const auto& c : cases)
    EXPECT_EQ(o::is_temp_output_dir(temp.path(), c.path), c.made) << c.path;
  // A plain remove works because the folder is still empty. The link in "work" stays and dangles
  // again for the second round.
  fs::remove(dir);
  for (const auto& c : cases)
    EXPECT_EQ(o::is_temp_output_dir(temp.path(), c.path), c.missing) << c.path << " (not made)";
}

TEST(Onboarding, ScratchFolderCreationFailure) {
  TempDir temp;
  // The temp folder itself is a regular file here, so nothing can be created below it, whoever
  // runs the test.
  spit(temp / "file", "x");
  auto r = o::temp_output_dir(temp / "file");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to create temp dir: ")) << r.error();
}

}  // namespace
