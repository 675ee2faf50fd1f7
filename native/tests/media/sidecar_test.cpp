// Where ffmpeg and ffprobe are found: beside the executable, else in the
// development folder under target-suffixed names, else beside the executable
// all the same, else by bare name.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "sidecar.hpp"

namespace {

using namespace testing_media;
using lib::resolve_sidecar;

const std::string arch_name = std::string("ffprobe-") + MONTAVO_TARGET_TRIPLE;
const std::string universal_name = "ffprobe-universal-unknown-linux-gnu";

class Sidecar : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path app = dir.path() / "app";
  fs::path dev = dir.path() / "binaries";
  lib::SidecarPlaces places{app / "montavo", dev};
  void SetUp() override {
    fs::create_directories(app);
    fs::create_directories(dev);
  }
  void put(const fs::path& p) { write_file(p, "#!/bin/sh\n", fs::perms(0755)); }
};

TEST_F(Sidecar, SearchOrder) {
  EXPECT_EQ(resolve_sidecar("ffprobe", places), app / "ffprobe");  // nowhere: beside anyway
  put(dev / universal_name);
  EXPECT_EQ(resolve_sidecar("ffprobe", places), dev / universal_name);
  put(dev / arch_name);
  EXPECT_EQ(resolve_sidecar("ffprobe", places), dev / arch_name);  // the architecture's own wins
  put(app / "ffprobe");
  EXPECT_EQ(resolve_sidecar("ffprobe", places), app / "ffprobe");  // beside the executable wins
  EXPECT_EQ(resolve_sidecar("ffmpeg", places), app / "ffmpeg");    // each program on its own
}

TEST_F(Sidecar, DanglingLinkAndUnknownExecutable) {
  fs::create_symlink(dir.path() / "gone", app / "ffprobe");
  put(dev / universal_name);
  EXPECT_EQ(resolve_sidecar("ffprobe", places),
            dev / universal_name);  // the dead link is passed over
  fs::remove(dev / universal_name);
  EXPECT_EQ(resolve_sidecar("ffprobe", places), app / "ffprobe");  // but is the fallback

  lib::SidecarPlaces no_exe{std::nullopt, dev};
  EXPECT_EQ(resolve_sidecar("ffmpeg", no_exe), fs::path("ffmpeg"));
  put(dev / arch_name);
  EXPECT_EQ(resolve_sidecar("ffprobe", no_exe), dev / arch_name);
}

TEST(SidecarOfThisBuild, FindsTheProgramsBesideTheExecutable) {
  // The test binaries sit beside montavo, where the build links ffmpeg and ffprobe.
  EXPECT_EQ(resolve_sidecar("ffmpeg"), ffmpeg_bin());
  EXPECT_EQ(resolve_sidecar("ffprobe"), ffprobe_bin());
}

}  // namespace
