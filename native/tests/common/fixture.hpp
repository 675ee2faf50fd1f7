#pragma once
// Pieces every test area uses: temporary folders, whole-file reads and writes,
// the programs beside the test binaries and small media made with the real
// ffmpeg from lavfi sources.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace test_common {

namespace fs = std::filesystem;

// A fresh folder "<prefix>XXXXXX" in `base`, removed (with whatever a test took
// away from its permissions) when the test ends.
class TempDir {
 public:
  explicit TempDir(const fs::path& base = support::paths::temp_dir(),
                   const std::string& prefix = "montavo_test_") {
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Restores an environment variable when the test ends.
struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  explicit EnvGuard(std::string n) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) old = v;
  }
  // Sets the variable for the rest of the test.
  EnvGuard(std::string n, const std::string& value) : EnvGuard(std::move(n)) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~EnvGuard() {
    if (old)
      ::setenv(name.c_str(), old->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline fs::path tools_dir() { return MONTAVO_TEST_TOOLS_DIR; }
// The programs the build places beside the test binaries.
inline fs::path ffmpeg_bin() { return tools_dir() / "ffmpeg"; }
inline fs::path ffprobe_bin() { return tools_dir() / "ffprobe"; }

// ffmpeg's arguments for a file made from lavfi sources: the video source (none
// for audio only), the audio source (none for silent video), then H.264 and AAC
// where there is a stream for them, then `extra` and the output.
inline std::vector<std::string> lavfi_args(const fs::path& out,
                                           const std::optional<std::string>& video,
                                           const std::optional<std::string>& audio,
                                           const std::vector<std::string>& extra = {}) {
  std::vector<std::string> a{"-v", "error", "-y"};
  if (video) a.insert(a.end(), {"-f", "lavfi", "-i", *video});
  if (audio) a.insert(a.end(), {"-f", "lavfi", "-i", *audio});
  if (video) a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  if (video && audio) a.insert(a.end(), {"-c:a", "aac"});
  a.insert(a.end(), extra.begin(), extra.end());
  a.push_back(out.string());
  return a;
}

// Runs a program; fails the test when it cannot run or fails.
struct Ran {
  std::string out, err;
};
inline Ran run_ok(const fs::path& program, std::vector<std::string> args) {
  auto r = support::process::run({program, std::move(args)});
  if (!r) {
    ADD_FAILURE() << "cannot run " << program << ": " << r.error();
    return {};
  }
  if (!r->status.success()) ADD_FAILURE() << program << " failed: " << r->err;
  return {r->out, r->err};
}

// A file made by the real ffmpeg from lavfi sources (see lavfi_args).
inline fs::path make_lavfi(const fs::path& out, const std::optional<std::string>& video,
                           const std::optional<std::string>& audio,
                           const std::vector<std::string>& extra = {}) {
  run_ok(ffmpeg_bin(), lavfi_args(out, video, audio, extra));
  return out;
}

// A video of 200x120 made in `folder` as an MPEG-TS segment, and an HLS playlist
// naming it: what a list inside the folders may point at outside them.
struct FarVideo {
  fs::path video;        // the mp4 the segment was cut from
  std::string playlist;  // the playlist's text
};
inline FarVideo far_video_playlist(const fs::path& folder) {
  FarVideo out;
  out.video =
      make_lavfi(folder / "far.mp4", "testsrc=size=200x120:rate=10:duration=2", "sine=duration=2");
  const fs::path segment = folder / "far.ts";
  run_ok(ffmpeg_bin(),
         {"-v", "error", "-y", "-i", out.video.string(), "-c", "copy", segment.string()});
  out.playlist =
      "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + segment.string() + "\n#EXT-X-ENDLIST\n";
  return out;
}

}  // namespace test_common
