#pragma once
// Shared pieces of the media tests: temporary folders, environment guards,
// small media made with the real ffmpeg, and a headless application that runs
// commands through the command table.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "commands/headless.hpp"
#include "commands/table.hpp"
#include "common/fixture.hpp"
#include "state.hpp"
#include "support/json.hpp"
#include "support/process.hpp"

namespace testing_media {

namespace fs = std::filesystem;

using test_common::ffmpeg_bin;
using test_common::ffprobe_bin;
using test_common::Ran;
using test_common::read_file;
using test_common::run_ok;
using test_common::TempDir;
using test_common::tools_dir;

using test_common::EnvGuard;

inline void write_file(const fs::path& p, std::string_view bytes,
                       fs::perms mode = fs::perms(0644)) {
  std::ofstream(p, std::ios::binary) << bytes;
  fs::permissions(p, mode);
}

// Small media from lavfi sources: `size` like "160x284", `seconds` long.
struct Media {
  static fs::path video(const fs::path& dir, std::string name, std::string size, bool sound,
                        std::string rate = "25", std::vector<std::string> extra = {}) {
    std::vector<std::string> more;
    if (sound) more = {"-ac", "2"};
    more.insert(more.end(), extra.begin(), extra.end());
    return test_common::make_lavfi(
        dir / name, "testsrc=size=" + size + ":rate=" + rate + ":duration=1",
        sound ? std::optional<std::string>("sine=frequency=440:duration=1:sample_rate=44100")
              : std::nullopt,
        more);
  }
  // A sine tone at `volume` (ffmpeg volume filter text, e.g. "0.5" or "-20dB").
  static fs::path tone(const fs::path& dir, std::string name, double seconds = 1.0,
                       std::string volume = "1.0", int channels = 2) {
    return test_common::make_lavfi(
        dir / name, std::nullopt,
        "sine=frequency=440:sample_rate=44100:duration=" + support::fmt("{}", seconds),
        {"-af", "volume=" + volume, "-ac", std::to_string(channels)});
  }
};

// Pictures of 640x360 whose names ffmpeg's picture reader could take as a
// numbered sequence or a wildcard, each beside a 200x120 picture that such a
// reading could open in its place. Big enough that a JPEG is not recognised
// from its first bytes, so that the picture reader is the one ffmpeg picks.
inline std::vector<fs::path> patterned_pictures(const fs::path& dir) {
  const std::pair<const char*, const char*> names[] = {
      {"100%.jpg", "100.jpg"},   {"seq%d.png", "seq1.png"}, {"star*.png", "star (far).png"},
      {"q?.jpeg", "q0.jpeg"},    {"[1].bmp", "1.bmp"},      {"{a}.webp", "a.webp"},
      {"sale 50%.JPG", "50.JPG"}};
  std::vector<fs::path> out;
  for (const auto& [name, beside] : names) {
    const std::string ext = fs::path(name).extension().string();
    // Made under plain names: ffmpeg's own writer reads patterns in names too.
    for (const auto& [size, from, to] :
         {std::tuple{"640x360", "made" + ext, std::string(name)},
          std::tuple{"200x120", "made_far" + ext, std::string(beside)}}) {
      run_ok(ffmpeg_bin(),
             {"-v", "error", "-y", "-f", "lavfi", "-i", std::string("testsrc2=size=") + size,
              "-frames:v", "1", (dir / from).string()});
      fs::rename(dir / from, dir / to);
    }
    out.push_back(dir / name);
  }
  return out;
}

// A headless application in a temporary folder; its AppState points at the
// programs beside the test binaries until a test points it elsewhere.
struct App {
  TempDir data;
  commands::HeadlessApp handle{{.data_dir = data.path() / "data",
                                .resource_dir = data.path() / "resources",
                                .on_event = {}}};
  std::shared_ptr<state::AppState> app_state = handle.state().try_get<state::AppState>();

  fs::path app_data_dir() const { return data.path() / "data"; }

  // Runs one command through the table and waits for its reply.
  commands::Reply call(std::string_view name, std::string_view args_json) {
    auto doc = support::json::parse(args_json);
    if (!doc) return support::error("bad test arguments: " + doc.error());
    return commands::call(commands::table(), handle, name, std::move(*doc));
  }
};

// JSON text of a string, for building argument objects.
inline std::string json_text(std::string_view s) {
  std::string out;
  support::json::append_string(out, s);
  return out;
}

// The keys of a JSON object text in the order written.
inline std::vector<std::string> keys_in_order(const std::string& object_text) {
  std::vector<std::string> keys;
  auto doc = support::json::parse(object_text);
  if (!doc || !doc->value.is_object()) return keys;
  // nlohmann orders keys itself, so read them from the text: top-level keys are
  // the strings followed by ':' at depth 1.
  int depth = 0;
  bool in_string = false;
  std::string current;
  for (std::size_t i = 0; i < object_text.size(); ++i) {
    char c = object_text[i];
    if (in_string) {
      if (c == '\\') {
        current += object_text[++i];
      } else if (c == '"') {
        in_string = false;
        std::size_t j = i + 1;
        if (depth == 1 && j < object_text.size() && object_text[j] == ':') keys.push_back(current);
      } else {
        current += c;
      }
    } else if (c == '"') {
      in_string = true;
      current.clear();
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return keys;
}

}  // namespace testing_media
