// Preview renders through the command table with the real ffmpeg, and the
// clean-up of old previews in the private folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "agent/preview.hpp"
#include "commands/table.hpp"
#include "ffmpeg/probe.hpp"
#include "render/render_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Moves the modification time back by the given age. Writing into a folder renews that time, so
// call this after the folder's contents are in place. It follows a symbolic link and changes the
// target.
void set_age(const fs::path& p, std::chrono::seconds age) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

// SetUp gives each test two one-second clips, red and blue, in a fresh media folder. The tests
// build a config with job(), send it through call() and look at what appears under previews().
class Preview : public ::testing::Test {
 protected:
  void SetUp() override {
    media_ = render_test::fresh_dir("preview");
    red_ = render_test::make_clip(media_, "red.mp4", "red", 1);
    blue_ = render_test::make_clip(media_, "blue.mp4", "blue", 1);
  }
  void TearDown() override { fs::remove_all(media_); }

  // Builds one section holding red then blue, and a plan with the given number of combinations.
  // Zero leaves the plan empty and two adds the same combination twice, which covers both sides of
  // the single one a preview accepts.
  types::GenerateConfig job(std::size_t planned) {
    types::GenerateConfig c;
    types::Section s;
    s.id = "s";
    s.name = "S";
    for (const auto& p : {red_, blue_}) {
      types::Clip clip;
      clip.path = p.string();
      clip.display_name = p.filename().string();
      s.clips.push_back(clip);
    }
    c.sections = {s};
    c.output_dir = (media_ / "out").string();
    c.naming_pattern = "{index}";
    c.target_width = 180;
    c.target_height = 320;
    c.hardware_acceleration = false;
    for (std::size_t i = 0; i < planned; ++i) {
      types::PlannedCombination combo;
      // Index 1 is blue, since red is pushed first. A render that ignored the plan and took the
      // first clip would show up as red.
      combo.slots = {types::PlannedSlot{.clip_idx = 1}};
      c.plan.push_back(combo);
    }
    return c;
  }

  // Writes the config to JSON and parses it back, so a test passes through the same argument
  // reading as a command call instead of reaching the renderer directly.
  commands::Reply call(const types::GenerateConfig& c) {
    auto doc = support::json::parse(R"({"config":)" + support::json::write(c) + "}");
    return commands::call(commands::table(), app_.handle(), "render_preview", std::move(*doc));
  }

  // Only computes the path and creates nothing, so a test can first put an old folder, a link or a
  // folder with another owner there.
  fs::path previews() const { return temp_.path() / "montavo_agent_previews"; }

  // Declared before app_, so it is constructed first and destroyed after it.
  render_test::PrivateTempDir temp_;
  render_test::TestApp app_;
  fs::path media_, red_, blue_;
};

TEST_F(Preview, RendersTheOneCombinationIntoAPrivateFolder) {
  auto c = job(1);
  c.thumbnail_path = (media_ / "no-such-cover.png").string();  // ignored
  app_.state().cancel_flag->store(true);  // cancelling batch renders does not stop a preview
  auto r = call(c);
  ASSERT_TRUE(r) << r.error();
  auto path = support::json::read_text<std::string>(*r);
  ASSERT_TRUE(path);
  std::smatch m;
  // Group 1 is the previews folder and group 2 a folder name of 32 lowercase hex digits.
  // regex_match must cover the whole path, so extra folders or a suffix fail.
  ASSERT_TRUE(std::regex_match(*path, m, std::regex("(.*)/([0-9a-f]{32})/preview_0001\\.mp4")))
      << *path;
  EXPECT_EQ(fs::path(m[1].str()), previews());
  auto info = ffmpeg::probe::probe_clip(render_test::ffprobe_path(), *path);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->width, 180u);
  // The planned clip (blue), not the first one.
  auto frame = render_test::grab(*path, 1, 180, 320);
  // The pixel is the centre of the 180 by 320 frame. The limits are wide because lossy video
  // coding shifts the pure colour a little.
  EXPECT_GT(frame.at(90, 160)[2], 150);
  EXPECT_LT(frame.at(90, 160)[0], 80);
  EXPECT_FALSE(fs::exists(media_ / "out"));
  struct stat st {};
  // lstat reports on the entry itself, so a link in this place would not pass with its target's
  // mode. The 0777 mask drops the file type bits.
  ASSERT_EQ(::lstat(previews().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No window events for a preview.
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(Preview, RefusesPlansOfOtherSizesBeforeCleaning) {
  fs::create_directories(previews() / "old");
  // Two hours is past the age limit, so the folder can only survive if the refusal comes before
  // the clean-up.
  set_age(previews() / "old", 2h);
  for (std::size_t n : {0u, 2u}) {
    auto r = call(job(n));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "A preview renders exactly one combination.");
  }
  EXPECT_TRUE(fs::exists(previews() / "old"));
}

TEST_F(Preview, ARenderFailureIsTheFirstError) {
  auto c = job(1);
  // Breaks the clip that the plan selects, index 1; the red clip stays readable.
  c.sections[0].clips[1].path = (media_ / "gone.mp4").string();
  auto r = call(c);
  ASSERT_FALSE(r);
  // The driver's own text for the failed video.
  EXPECT_TRUE(r.error().starts_with("ffmpeg failed")) << r.error();
  EXPECT_TRUE(r.error().ends_with("gone.mp4: No such file or directory")) << r.error();
}

TEST_F(Preview, CleansOldPreviewFoldersOnly) {
  const auto dir = previews();
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms(0700));
  const fs::path outside = media_ / "outside";
  fs::create_directories(outside / "keep");
  render_test::write_file(outside / "keep" / "video.mp4", "x");
  // The first two ages lie a minute on either side of the one-hour limit. The plain file is far
  // older and stays, because only folders are removed.
  struct Entry {
    const char* name;
    std::chrono::seconds age;
    bool folder;
    bool stays;
  } entries[] = {
      {"a59", 59min, true, true},
      {"a61", 61min, true, false},
      {"plain", 5h, false, true},
  };
  for (const auto& e : entries) {
    if (e.folder) {
      fs::create_directories(dir / e.name);
      render_test::write_file(dir / e.name / "preview_1.mp4", "video");
    } else {
      render_test::write_file(dir / e.name, "file");
    }
    // Set last, since writing the file into the folder has just renewed its time.
    set_age(dir / e.name, e.age);
  }
  // A link to a folder elsewhere, old by its own time: never followed or removed.
  fs::create_directory_symlink(outside, dir / "link");
  // Ages the link's target, so a clean-up that looked through the link would find a folder five
  // hours old.
  set_age(outside, 5h);
  agent::preview::clean_old();
  for (const auto& e : entries) EXPECT_EQ(fs::exists(dir / e.name), e.stays) << e.name;
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_TRUE(fs::exists(outside / "keep" / "video.mp4"));

  // At exactly an hour a folder stays; from the future it stays.
  fs::create_directories(dir / "edge");
  const auto now = std::chrono::system_clock::now();
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "edge").c_str(), &st), 0);
  // The limit is tested against the folder's recorded time, not the running clock, so a slow
  // machine cannot change the result.
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  agent::preview::clean_old(dir, modified + 3600s);
  EXPECT_TRUE(fs::exists(dir / "edge"));
  // One millisecond more removes it: the age must exceed 3600 s, not just reach it.
  agent::preview::clean_old(dir, modified + 3600s + 1ms);
  EXPECT_FALSE(fs::exists(dir / "edge"));
  fs::create_directories(dir / "future");
  // Seen from ten hours ago the folder's age is negative, which must not count as old.
  agent::preview::clean_old(dir, now - 10h);
  EXPECT_TRUE(fs::exists(dir / "future"));
}

TEST_F(Preview, RefusesAPlantedLinkWithNothingOutsideTouched) {
  const fs::path outside = media_ / "theirs";
  fs::create_directories(outside / "old");
  render_test::write_file(outside / "old" / "file", "x");
  // Old enough to be removed if the clean-up went through the link.
  set_age(outside / "old", 5h);
  fs::create_directory_symlink(outside, previews());
  auto r = call(job(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't prepare the previews folder: " + support::path_text(previews()) +
                           " is a symbolic link");
  EXPECT_TRUE(fs::exists(outside / "old" / "file"));
  // A count of one means that only "old" is there, so the refused render created nothing behind
  // the link either.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

TEST_F(Preview, RefusesAnotherUsersFolder) {
  // Changing a folder's owner needs root, so the test is skipped for other users.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to hand a folder to another user";
  fs::create_directories(previews() / "old");
  set_age(previews() / "old", 5h);
  // Done after the contents are made and aged, so the old folder inside is due for removal and its
  // survival shows that the refusal came first.
  ASSERT_EQ(::chown(previews().c_str(), 65534, 65534), 0);
  auto r = call(job(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't prepare the previews folder: " + support::path_text(previews()) +
                           " belongs to another user");
  EXPECT_TRUE(fs::exists(previews() / "old"));
}

}  // namespace
