#include "commands/thumbnail.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "commands/table.hpp"
#include "ffmpeg/local.hpp"
#include "support/numbers.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace commands::thumbnail {

namespace fs = std::filesystem;

namespace {

// Thumbnails often live in a fixed folder of the shared temp folder, which
// another local user could prepare in advance: folders we make are private,
// and a folder that is a link or someone else's is not written into.
support::Result<void> prepare_folder(const fs::path& folder) {
  using support::paths::PrivateDirFault;
  if (folder.empty()) return {};
  const auto made = support::paths::make_private_dir(folder);
  switch (made.fault) {
    case PrivateDirFault::none:
      return {};
    case PrivateDirFault::symbolic_link:
      return support::error(
          support::fmt("Refusing to write a thumbnail into {}: it is a symbolic link", folder));
    case PrivateDirFault::other_user:
      return support::error(support::fmt(
          "Refusing to write a thumbnail into {}: it belongs to another user", folder));
    case PrivateDirFault::not_a_folder:
    case PrivateDirFault::system:
      break;
  }
  const int err = made.fault == PrivateDirFault::system ? made.error : ENOTDIR;
  return support::error(
      support::fmt("Failed to create thumbnail directory: {}", support::errno_text(err)));
}

struct Stamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime {};
};

Stamp stamp_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_mtim};
}

bool same(const Stamp& a, const Stamp& b) {
  return a.exists == b.exists && a.dev == b.dev && a.ino == b.ino &&
         a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

}  // namespace

support::Result<std::string> generate_thumbnail(const state::AppState& app,
                                                const std::string& video, const std::string& output,
                                                std::optional<double> at_secs) {
  MONTAVO_TRY_VOID(prepare_folder(fs::path(output).parent_path()));

  support::process::Command cmd;
  cmd.program = app.ffmpeg_path;
  if (at_secs && std::isfinite(*at_secs) && *at_secs > 0) {
    cmd.args.emplace_back("-ss");  // before -i: seek in the input, then decode
    cmd.args.push_back(support::numbers::fixed3(*at_secs));
  }
  for (const std::string& a :
       {std::string("-i"), video, std::string("-vf"), std::string("scale=320:-2"),
        std::string("-vframes"), std::string("1"), std::string("-q:v"), std::string("5"),
        std::string("-y"), output})
    cmd.args.push_back(a);

  Stamp before = stamp_of(output);
  auto run = ffmpeg::run_local(cmd);
  if (!run)
    return support::error(support::fmt("Failed to spawn ffmpeg for thumbnail: {}", run.error()));
  if (!run->status.success())
    return support::error(
        support::fmt("Thumbnail generation failed: {}", support::utf8_lossy(run->err)));
  // ffmpeg ends with success when it decoded no frame (a time past the end):
  // then no picture was written, and an older file at the path is not this one.
  Stamp after = stamp_of(output);
  if (!after.exists || same(before, after))
    return support::error(support::fmt(
        "Thumbnail generation failed: no picture was written (is the time past the end of {}?)",
        video));
  return output;
}

void bind(CommandTable& table) {
  table.add("generate_thumbnail", Runs::main, [](const Invocation& inv) -> Reply {
    auto video = inv.arg<support::json::PathText>("videoPath");
    auto output = inv.arg<support::json::PathText>("outputPath");
    auto at = inv.opt<double>("atSecs");
    const auto& app = inv.app().state().get<state::AppState>();
    return reply(MONTAVO_TRY(generate_thumbnail(app, video, output, at)));
  });
}

}  // namespace commands::thumbnail
