#pragma once
// ffmpeg for the media a benchmark makes before anything is timed.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace bench {

// Runs `program` quietly with `args`; says why on standard error when it fails.
inline bool ffmpeg(const std::filesystem::path& program, std::vector<std::string> args) {
  args.insert(args.begin(), {"-hide_banner", "-loglevel", "error", "-y"});
  auto out = support::process::run({program, args});
  if (!out || !out->status.success()) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", out ? out->err.c_str() : out.error().c_str());
    return false;
  }
  return true;
}

}  // namespace bench
