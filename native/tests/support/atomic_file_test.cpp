/*
 * Checks the atomic and the plain file writers, mostly by what is left on disk after a success or
 * a forced failure. The fixture gives each test an empty folder and a fixed umask, and its helpers
 * turn file content and permission bits into values that can be compared directly. The error texts
 * matter as much as the files: they tell whether the temporary file or the target was at fault.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/atomic_file.hpp"

namespace fs = std::filesystem;

namespace {
class AtomicFile : public testing::Test {
 protected:
  void SetUp() override {
    // One folder per test and process: CTest runs the tests in parallel.
    dir = fs::path(testing::TempDir()) /
          ("montavo_atomic_" +
           std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
           std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The umask belongs to the whole process and decides the mode of new files. It is pinned here
    // so that 0666 becomes 0644 on any machine, and TearDown puts the old one back.
    old_mask = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_mask);
    fs::remove_all(dir);
  }
  // A failed read comes back as its error text in angle brackets, so a comparison fails with the
  // reason in view.
  static std::string slurp(const fs::path& p) {
    auto r = support::read_file(p);
    return r ? *r : "<" + r.error() + ">";
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st;
    // 01000 lies outside the 0777 mask, so a failed stat can't pass for a real mode.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
  }
  fs::path dir;
  mode_t old_mask = 0;
};
}  // namespace

// Only the last extension goes, and a leading dot doesn't start one, so ".hidden" gains ".tmp"
// instead of becoming it.
TEST_F(AtomicFile, TemporaryFileIsTheTargetWithItsExtensionReplaced) {
  const std::pair<const char*, const char*> cases[] = {
      {"p/project.vcproj", "p/project.tmp"},
      {"p/meta.json", "p/meta.tmp"},
      {"p/notes", "p/notes.tmp"},
      {"p/a.tar.gz", "p/a.tar.tmp"},
      {"p/.hidden", "p/.hidden.tmp"},
  };
  for (auto [target, temp] : cases) EXPECT_EQ(support::atomic_temp_path(target), fs::path(temp));
}

// The contents grow and then shrink to nothing, so bytes left over from an earlier version would
// show.
TEST_F(AtomicFile, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  auto target = dir / "project.vcproj";
  ASSERT_TRUE(support::write_atomic(target, "first"));
  EXPECT_EQ(slurp(target), "first");
  EXPECT_EQ(mode_of(target), 0644u);  // 0666 less the umask
  ASSERT_TRUE(support::write_atomic(target, std::string(300'000, 'x')));
  EXPECT_EQ(slurp(target), std::string(300'000, 'x'));
  ASSERT_TRUE(support::write_atomic(target, ""));
  EXPECT_EQ(slurp(target), "");
  EXPECT_FALSE(fs::exists(dir / "project.tmp"));
}

TEST_F(AtomicFile, FailureBeforeTheRenameNamesTheTemporaryFile) {
  auto missing = dir / "missing" / "project.vcproj";
  auto r = support::write_atomic(missing, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't write " + (dir / "missing" / "project.tmp").string() +
                           ": No such file or directory");

  // A write that fails midway (the temporary path leads to a full device).
  auto target = dir / "meta.json";
  ASSERT_TRUE(support::write_atomic(target, "old"));
  // Opening the temporary path follows the link, and writes to /dev/full fail for lack of space.
  // The rename is not reached, so the target keeps "old".
  fs::create_symlink("/dev/full", dir / "meta.tmp");
  r = support::write_atomic(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Couldn't write " + (dir / "meta.tmp").string() + ": No space left on device");
  EXPECT_EQ(slurp(target), "old");
  EXPECT_TRUE(fs::is_symlink(dir / "meta.tmp"));  // left where it is
}

TEST_F(AtomicFile, FailedRenameNamesTheTargetAndLeavesTheTemporaryFile) {
  auto target = dir / "project.vcproj";
  fs::create_directories(target / "inside");  // a non-empty folder cannot be replaced by a file
  // Here the temporary file is written in full and the rename is what fails, hence "Couldn't save"
  // with the target's name and "data" still in the temporary file.
  auto r = support::write_atomic(target, "data");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't save " + target.string() + ": Is a directory");
  EXPECT_EQ(slurp(dir / "project.tmp"), "data");
  EXPECT_TRUE(fs::is_directory(target / "inside"));
}

TEST_F(AtomicFile, PlainWriteCreatesWithTheGivenModeAndReportsTheBareSystemText) {
  auto key = dir / "agent_key";
  ASSERT_TRUE(support::write_file(key, "secret", 0600));
  EXPECT_EQ(mode_of(key), 0600u);
  // No mode is passed this time, and the check below shows that the default doesn't widen 0600.
  ASSERT_TRUE(support::write_file(key, "s2"));  // truncates
  EXPECT_EQ(slurp(key), "s2");
  EXPECT_EQ(mode_of(key), 0600u);  // an existing file keeps its mode

  auto r = support::write_file(dir / "no" / "file", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
  auto rd = support::read_file(dir);
  ASSERT_FALSE(rd);
  EXPECT_EQ(rd.error(), "Is a directory");
}
