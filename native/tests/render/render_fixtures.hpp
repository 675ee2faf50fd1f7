#pragma once
// Shared pieces of the render tests: scratch folders, media made with the real
// ffmpeg at test time, a headless application handle that records events, and
// fake ffmpeg programs for the driver tests.
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/headless.hpp"
#include "commands/table.hpp"
#include "common/fixture.hpp"
#include "state.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/uuid.hpp"

namespace render_test {

namespace fs = std::filesystem;

inline fs::path fresh_dir(const std::string& name) {
  fs::path p =
      support::paths::temp_dir() / ("montavo_test_render_" + name + "_" + support::uuid::new_v4());
  fs::create_directories(p);
  return p;
}

using test_common::read_file;
using test_common::write_file;

// TMPDIR pointed at a fresh folder while it lives: checks for work folders left
// behind then see only this test's, whatever test programs run beside it.
class PrivateTempDir {
 public:
  PrivateTempDir() : path_(fresh_dir("tmp")) {
    if (const char* v = std::getenv("TMPDIR")) old_ = v;
    ::setenv("TMPDIR", path_.c_str(), 1);
  }
  ~PrivateTempDir() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::optional<std::string> old_;
};

// Bytes that start like a PNG; enough for the work folder's own checks.
inline std::string tiny_png() { return std::string("\x89PNG\r\n\x1a\n", 8) + "not really pixels"; }

using test_common::tools_dir;
inline fs::path ffmpeg_path() { return test_common::ffmpeg_bin(); }
inline fs::path ffprobe_path() { return test_common::ffprobe_bin(); }

// Runs the real ffmpeg; true on success.
inline bool ffmpeg(std::vector<std::string> args, std::string* err = nullptr) {
  args.insert(args.begin(), {"-hide_banner", "-loglevel", "error", "-y"});
  auto out = support::process::run({ffmpeg_path(), args});
  if (err && out) *err = out->err;
  return out && out->status.success();
}

// A test clip: a solid colour with a tone (or silent), 30 fps.
inline fs::path make_clip(const fs::path& dir, const std::string& name, const std::string& colour,
                          double secs, bool audio = true, int w = 360, int h = 640) {
  const std::string d = support::fmt("{}", secs);
  return test_common::make_lavfi(
      dir / name, support::fmt("color=c={}:s={}x{}:r=30:d={}", colour, w, h, d),
      audio ? std::optional<std::string>("sine=frequency=440:sample_rate=48000:duration=" + d)
            : std::nullopt,
      audio ? std::vector<std::string>{"-shortest"} : std::vector<std::string>{});
}

inline fs::path make_tone(const fs::path& dir, const std::string& name, double secs,
                          int freq = 220) {
  return test_common::make_lavfi(
      dir / name, std::nullopt,
      support::fmt("sine=frequency={}:sample_rate=44100:duration={}", freq, secs), {"-ac", "2"});
}

// A transparent w x h picture, with one opaque box of colour (r, g, b) when
// the box has a size.
inline std::string box_png(int w, int h, int x, int y, int bw, int bh,
                           std::array<int, 3> rgb = {0, 0, 0}) {
  const fs::path dir = fresh_dir("png");
  const fs::path p = dir / "box.png";
  const std::string inside = "between(X," + std::to_string(x) + "," + std::to_string(x + bw - 1) +
                             ")*between(Y," + std::to_string(y) + "," + std::to_string(y + bh - 1) +
                             ")";
  auto channel = [&](int v) { return "'" + std::to_string(v) + "*" + inside + "'"; };
  ffmpeg({"-f", "lavfi", "-i",
          "color=c=black:s=" + std::to_string(w) + "x" + std::to_string(h) + ":d=1", "-vf",
          "format=rgba,geq=r=" + channel(rgb[0]) + ":g=" + channel(rgb[1]) +
              ":b=" + channel(rgb[2]) + ":a=" + channel(bw > 0 && bh > 0 ? 255 : 0),
          "-frames:v", "1", p.string()});
  std::string bytes = read_file(p);
  fs::remove_all(dir);
  return bytes;
}

// One decoded frame (frame index `n`) of a video as packed RGB.
struct Frame {
  int w = 0, h = 0;
  std::string rgb;
  std::array<int, 3> at(int x, int y) const {
    const std::size_t o = (static_cast<std::size_t>(y) * w + x) * 3;
    return {static_cast<unsigned char>(rgb[o]), static_cast<unsigned char>(rgb[o + 1]),
            static_cast<unsigned char>(rgb[o + 2])};
  }
};
inline Frame grab(const fs::path& video, int n, int w, int h) {
  const fs::path dir = fresh_dir("grab");
  const fs::path raw = dir / "f.rgb";
  ffmpeg({"-i", video.string(), "-vf", "select=eq(n\\," + std::to_string(n) + ")", "-frames:v", "1",
          "-pix_fmt", "rgb24", "-f", "rawvideo", raw.string()});
  Frame f{w, h, read_file(raw)};
  fs::remove_all(dir);
  return f;
}

// Events as the page would get them.
struct Event {
  std::string name;
  std::string payload;
};

// A headless application whose resource folder is the build's (with the
// overlay fonts) and whose events are recorded.
class TestApp {
 public:
  TestApp()
      : app_({.data_dir = support::paths::temp_dir(),
              .resource_dir = tools_dir(),
              .on_event = [this](std::string_view name, const std::string& payload) {
                std::lock_guard lock(mutex_);
                events_.push_back({std::string(name), payload});
              }}) {}
  commands::AppHandle& handle() { return app_; }
  state::AppState& state() { return app_.state().get<state::AppState>(); }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  commands::HeadlessApp app_;
};

// Waits for `pred` to hold, looking every 5 ms, at most `limit`.
template <class P>
bool wait_for(P pred, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline void make_executable(const fs::path& p, const std::string& script) {
  write_file(p, script);
  ::chmod(p.c_str(), 0755);
}

}  // namespace render_test
