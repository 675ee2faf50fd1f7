#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "desktop/scope.hpp"

namespace fs = std::filesystem;
using desktop::Pattern;
using desktop::Scope;

TEST(ScopePattern, MatchesByTheGlobRules) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"/home/u/**", "/home/u/a/b/c.mp4", true},
      {"/home/u/**", "/home/u", true},
      {"/home/u/**", "/home/user/a.mp4", false},
      {"/home/u/*", "/home/u/a.mp4", true},
      {"/home/u/*", "/home/u/a/b.mp4", false},
      {"/home/u/*.mp4", "/home/u/clip.MP4", true},
      {"/home/u/*.mp4", "/home/u/clip.mov", false},
      {"/home/u/c*p*.mp4", "/home/u/clip.mp4", true},
      {"/home/u/c*p*.mp4", "/home/u/cat.mp4", false},
      {"/Home/U/**", "/home/u/Videos/a.mp4", true},  // case ignored
      {"/tmp/**", "/tmp/thumbs/x.jpg", true},
      {"/**", "/media/disk/a.mp4", true},
      // Hidden names are never matched by a wildcard...
      {"/home/u/**", "/home/u/.cache/a.mp4", false},
      {"/home/u/**", "/home/u/a/.hidden", false},
      {"/home/u/*", "/home/u/.bashrc", false},
      {"/**", "/home/u/.local/share/x.png", false},
      // ...but a literal dot in the pattern names them.
      {"/home/u/.local/share/app/**", "/home/u/.local/share/app/covers/a.png", true},
      {"/home/u/.*", "/home/u/.bashrc", true},
      {"/home/u/.local/share/app/**", "/home/u/.local/share/app/.tmp/a.png", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Pattern::glob(c.pattern).matches(c.path), c.match) << c.pattern << " vs " << c.path;
}

TEST(ScopePattern, DirectoryTakesItsOwnNameLiterally) {
  auto p = Pattern::directory("/opt/demo*[1]/.assets", true);
  EXPECT_TRUE(p.matches("/opt/demo*[1]/.assets/clips/a.mp4"));
  EXPECT_FALSE(p.matches("/opt/demoX[1]/.assets/clips/a.mp4"));
  EXPECT_FALSE(p.matches("/opt/demo*[1]/.assets/.git/a"));
  auto flat = Pattern::directory("/opt/demo", false);
  EXPECT_TRUE(flat.matches("/opt/demo/a.mp4"));
  EXPECT_FALSE(flat.matches("/opt/demo/sub/a.mp4"));
}

class ScopeOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("montavo-scope-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "visible");
    fs::create_directories(root / ".hidden");
    std::ofstream(root / "visible/clip.mp4") << "x";
    std::ofstream(root / ".hidden/secret.mp4") << "x";
    scope.allow(Pattern::glob((root / "**").string()));
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
  Scope scope;
};

TEST_F(ScopeOnDisk, DotDotAndLinksAreResolvedBeforeMatching) {
  EXPECT_TRUE(scope.allows(root / "visible/clip.mp4"));
  EXPECT_FALSE(scope.allows(root / ".hidden/secret.mp4"));
  // ".." cannot climb out of the scope, nor hide a hidden folder.
  EXPECT_FALSE(scope.allows(root / "visible/../../etc/passwd"));
  EXPECT_FALSE(scope.allows(root / "visible/../.hidden/secret.mp4"));
  EXPECT_TRUE(scope.allows(root / ".hidden/../visible/clip.mp4"));
  // A visible link into a hidden folder is judged by where it leads...
  fs::create_symlink(root / ".hidden/secret.mp4", root / "visible/link.mp4");
  EXPECT_FALSE(scope.allows(root / "visible/link.mp4"));
  // ...and so is a hidden link to a visible file.
  fs::create_symlink(root / "visible/clip.mp4", root / ".hidden/back.mp4");
  EXPECT_TRUE(scope.allows(root / ".hidden/back.mp4"));
  // A link out of the scope is outside.
  fs::create_symlink("/etc/hostname", root / "visible/out");
  EXPECT_FALSE(scope.allows(root / "visible/out"));
  // Missing files are matched by their normalised path; relative paths never.
  EXPECT_TRUE(scope.allows(root / "visible/missing.mp4"));
  EXPECT_FALSE(scope.allows("visible/clip.mp4"));
}

TEST_F(ScopeOnDisk, DenyWinsAndAdditionsApply) {
  scope.deny(Pattern::glob((root / "visible/*.mp4").string()));
  EXPECT_FALSE(scope.allows(root / "visible/clip.mp4"));
  Scope hidden_only;
  EXPECT_FALSE(hidden_only.allows(root / ".hidden/secret.mp4"));
  hidden_only.allow(Pattern::directory(root / ".hidden", true));
  EXPECT_TRUE(hidden_only.allows(root / ".hidden/secret.mp4"));
  EXPECT_FALSE(hidden_only.allows(root / "visible/clip.mp4"));
}
