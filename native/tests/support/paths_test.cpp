/*
 * Checks how the program finds its folders: application data, home, resources, temporary files and
 * its own executable, and how it makes private folders. Most results depend on environment
 * variables or on what exists on disk, so the tests set those up first and compare the returned
 * path. Env restores the variables when it goes out of scope. One test starts a copy of this very
 * program and replaces its file while it runs.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "common/fixture.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
namespace paths = support::paths;

namespace {
// Sets or clears variables for one test and puts the old values back.
class Env {
 public:
  // The old value is saved on the first call for a name only, so setting TMPDIR twice in one test
  // still restores the original. A null value clears the variable.
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~Env() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  // An empty optional means the variable was not set before, which differs from being set to an
  // empty string.
  std::map<std::string, std::optional<std::string>> saved_;
};
}  // namespace

TEST(Paths, AppDataFolderFollowsXdgDataHomeElseHome) {
  const struct {
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/data/xdg", "/home/u", "/data/xdg/com.quillwerk.montavo"},
      {nullptr, "/home/u", "/home/u/.local/share/com.quillwerk.montavo"},
      {"", "/home/u", "/home/u/.local/share/com.quillwerk.montavo"},
      {"relative/data", "/home/u", "/home/u/.local/share/com.quillwerk.montavo"},  // XDG: ignored
  };
  for (const auto& c : cases) {
    // Made anew for each row, so the environment is restored before the next row changes it.
    Env env;
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    auto dir = paths::app_data_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, fs::path(c.expected)) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(Paths, HomeFallsBackToThePasswordDatabase) {
  Env env;
  // XDG_DATA_HOME is cleared as well, since an absolute path there would decide the data folder
  // without looking at the home folder.
  env.set("HOME", nullptr);
  env.set("XDG_DATA_HOME", nullptr);
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  auto home = paths::home_dir();
  ASSERT_TRUE(home);
  EXPECT_EQ(*home, fs::path(pw->pw_dir));
  auto dir = paths::app_data_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, fs::path(pw->pw_dir) / ".local/share/com.quillwerk.montavo");
}

TEST(Paths, ResourceFolderOfABuildTreeIsTheExecutablesFolder) {
  auto exe = paths::executable_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), "test_support");
  auto res = paths::resource_dir();
  ASSERT_TRUE(res) << res.error();
  // montavo, montavo-call and the test programs share one folder.
  EXPECT_TRUE(fs::equivalent(*res, MONTAVO_TEST_TOOLS_DIR));
}

// An update installs a new file over the running executable: the path stays
// the installed one, never the kernel's "... (deleted)" name of the old file.
// The test runs a copy of this program, which waits on a FIFO in the same test
// until the copy has been replaced, then prints what it finds.
TEST(Paths, ExecutableReplacedWhileRunningKeepsItsInstalledPath) {
  constexpr const char* kGate = "MONTAVO_TEST_REPLACED_GATE";
  // The same test body plays two parts. With the variable set it is the copy, which reports its
  // path and returns before it could start another copy.
  if (const char* gate = std::getenv(kGate)) {
    std::ifstream(gate).ignore();  // returns once the test has written and closed
    auto exe = paths::executable_path();
    std::printf("executable=%s\n", exe ? exe->c_str() : "none");
    return;
  }
  test_common::TempDir dir;
  const fs::path copy = dir / "montavo", gate = dir / "gate";
  fs::copy_file("/proc/self/exe", copy);
  fs::permissions(copy, fs::perms::owner_all);
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // The filter limits the copy to this one test, and the extra variable both selects its part and
  // tells it where the FIFO is.
  auto child = support::process::spawn(
      {.program = copy,
       .args = {"--gtest_filter=Paths.ExecutableReplacedWhileRunningKeepsItsInstalledPath"},
       .environment = support::process::environment_with(kGate, gate.string())});
  ASSERT_TRUE(child) << child.error();
  // The writer's end opens once the copy runs and has opened the reader's.
  int fd = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A non-blocking open for writing fails with ENXIO as long as nobody reads the FIFO. A blocking
  // open would hang for good if the copy died early. Any other error ends the loop at once and is
  // reported below.
  while ((fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(fd, 0) << "the copy never opened its gate: " << support::errno_text(errno);
  test_common::write_file(dir / "montavo.new", "the next version");
  // The rename puts a new file at the path while the running copy keeps the old one. Writing into
  // the file in place would be refused because it is being executed.
  fs::rename(dir / "montavo.new", copy);
  // Sent only after the rename, so the copy can't look up its path too early.
  ASSERT_EQ(::write(fd, "go", 2), 2);
  ::close(fd);
  auto out = child->wait({.time_limit = std::chrono::seconds(60)});
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->status.success()) << out->status.text() << "\n" << out->err;
  // The copy's output also holds the test framework's own lines, hence the search. The line break
  // in the wanted text rules out a path followed by " (deleted)".
  EXPECT_NE(out->out.find("executable=" + copy.string() + "\n"), std::string::npos) << out->out;
}

TEST(Paths, ResourceFolderOfAnInstalledCopyIsShareMontavo) {
  auto root = fs::path(testing::TempDir()) / ("montavo_paths_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "bin");
  // The same executable path is asked about twice, and it need not exist. Only the presence of
  // share/montavo changes the answer from the executable's own folder.
  EXPECT_EQ(paths::resource_dir_for(root / "bin" / "montavo"), root / "bin");
  fs::create_directories(root / "share" / "montavo");
  EXPECT_EQ(paths::resource_dir_for(root / "bin" / "montavo"), root / "share" / "montavo");
  fs::remove_all(root);
}

TEST(Paths, TempFolderHonoursTmpdir) {
  Env env;
  env.set("TMPDIR", "/var/tmp/x");
  EXPECT_EQ(paths::temp_dir(), fs::path("/var/tmp/x"));
  env.set("TMPDIR", nullptr);
  EXPECT_EQ(paths::temp_dir(), fs::path("/tmp"));
}

TEST(Paths, PrivateFolderIsMadeOrRefused) {
  using Fault = paths::PrivateDirFault;
  const fs::path root =
      fs::temp_directory_path() / ("montavo_private_" + std::to_string(::getpid()));
  fs::remove_all(root);

  // Every missing level is made, and made private.
  const auto made = paths::make_private_dir(root / "a" / "b");
  EXPECT_TRUE(made);
  for (const fs::path& dir : {root, root / "a", root / "a" / "b"}) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link would not pass for the folder it points
    // to.
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  EXPECT_TRUE(paths::make_private_dir(root / "a" / "b")) << "an own folder is taken as it is";

  // The link leads to a folder that would be accepted by its own name, so the link alone is the
  // reason for the refusal.
  fs::create_directory_symlink(root / "a", root / "link");
  EXPECT_EQ(paths::make_private_dir(root / "link").fault, Fault::symbolic_link);
  { std::ofstream(root / "file") << "x"; }
  EXPECT_EQ(paths::make_private_dir(root / "file").fault, Fault::not_a_folder);
  // A file in the middle of the path is reported as a system fault with ENOTDIR, unlike a file at
  // its end, which has a fault of its own.
  const auto below_file = paths::make_private_dir(root / "file" / "c");
  EXPECT_EQ(below_file.fault, Fault::system);
  EXPECT_EQ(below_file.error, ENOTDIR);

  if (::geteuid() == 0) {  // only root can give a folder away
    fs::create_directory(root / "theirs");
    // Hands the folder to another user id, so that its owner no longer matches the user running
    // the test.
    ASSERT_EQ(::chown((root / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_EQ(paths::make_private_dir(root / "theirs").fault, Fault::other_user);
  }
  fs::remove_all(root);
}
