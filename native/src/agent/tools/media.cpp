// The media inspection tools: probe, analyze_media, analyze_music, get_frames.
#include "agent/tools/media.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "agent/folders.hpp"
#include "agent/media_map.hpp"
#include "agent/music.hpp"
#include "commands/table.hpp"
#include "ffmpeg/probe.hpp"
#include "state.hpp"
#include "support/atomic_file.hpp"
#include "support/base64.hpp"
#include "support/numbers.hpp"
#include "support/paths.hpp"
#include "support/uuid.hpp"

namespace agent::tools::media {

namespace fs = std::filesystem;

namespace {

// "path" read as required text and checked as an existing file.
support::Result<fs::path> checked_file(commands::AppHandle& app, const Value& args) {
  auto path = MONTAVO_TRY(arg_str(args, "path"));
  return agent::check_path(app, path, true);
}

// Copies of the programs' paths; the shared state is never changed.
struct Programs {
  fs::path ffmpeg, ffprobe;
};
Programs programs(commands::AppHandle& app) {
  const auto& s = app.state().get<state::AppState>();
  return {s.ffmpeg_path, s.ffprobe_path};
}

// The value under `key`, or null when absent (or `args` holds no keys).
const Value* arg(const Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A regular file read whole through a descriptor that never follows a link.
support::Result<std::string> read_picture(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return support::error(support::errno_text(errno));
  struct stat st {};
  const int e = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (e != 0) {
    ::close(fd);
    return support::error(support::errno_text(e));
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return support::error(support::errno_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The private folder of one get_frames call, removed with whatever is in it.
class FrameFolder {
 public:
  static support::Result<FrameFolder> make() {
    std::string pattern =
        (support::paths::temp_dir() / (std::string(kFramesPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return support::error(support::errno_text(errno));
    return FrameFolder(fs::path(pattern));
  }
  FrameFolder(FrameFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  FrameFolder& operator=(FrameFolder&&) = delete;
  ~FrameFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit FrameFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// A fresh random UUID in its simple form: 32 lower-case hex digits.
std::string simple_uuid() {
  std::string id = support::uuid::new_v4();
  std::erase(id, '-');
  return id;
}

// ffmpeg ends without an error but writes no picture when the time lies past
// the video's last frame: the error names the time and the video's length.
support::Error no_picture(const fs::path& ffprobe, const std::string& video, double time) {
  auto clip = ffmpeg::probe::probe_clip(ffprobe, video);
  if (!clip) return std::move(clip).take_error();
  return support::error(support::fmt(
      "No picture at {} s: the video is {} s long.",
      support::numbers::shortest(std::max(time, 0.0)),
      support::numbers::shortest(support::numbers::round_hundredths(clip->duration_secs))));
}

// "width" when it is a non-negative JSON integer, kept within the bounds;
// anything else gives the default.
std::uint32_t frame_width(const Value& args) {
  const Value* w = arg(args, "width");
  std::uint64_t width = 0;
  if (w && w->is_number_unsigned())
    width = w->get<std::uint64_t>();
  else if (w && w->is_number_integer() && w->get<std::int64_t>() >= 0)
    width = static_cast<std::uint64_t>(w->get<std::int64_t>());
  else
    return kDefaultWidth;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(width, kMinWidth, kMaxWidth));
}

}  // namespace

support::Result<ToolOutput> probe(commands::AppHandle& app, const Value& args) {
  auto path = MONTAVO_TRY(checked_file(app, args));
  auto ffprobe = programs(app).ffprobe;
  auto info = MONTAVO_TRY(blocking([ffprobe, text = support::path_text(path)] {
    return ffmpeg::probe::probe_clip(ffprobe, text);
  }));
  return ToolOutput{{}, std::nullopt, support::json::to_value(info)};
}

support::Result<ToolOutput> analyze_media(commands::AppHandle& app, const Value& args) {
  auto path = MONTAVO_TRY(checked_file(app, args));
  const Value* detail = arg(args, "detail");
  const bool full = detail && *detail == "full";
  // Only the boolean false leaves the sheet out.
  const Value* sheet_arg = arg(args, "sheet");
  const bool sheet = !(sheet_arg && sheet_arg->is_boolean() && !sheet_arg->get<bool>());
  auto map = MONTAVO_TRY(analyze(app, path));
  MONTAVO_TRY_VOID(apply_script_arg(map, args));
  ToolOutput out;
  out.note = media_map::digest(map);
  if (sheet && map.sheet) {
    // A sheet that can't be read is left out without an error.
    if (auto bytes = support::read_file(map.sheet->path))
      out.images.push_back(support::base64::encode(*bytes));
  }
  out.value = media_map::to_value(map);
  if (!full && out.value.is_object()) {
    out.value.erase("words");
    out.value.erase("silences");
  }
  return out;
}

support::Result<ToolOutput> analyze_music(commands::AppHandle& app, const Value& args) {
  auto path = MONTAVO_TRY(checked_file(app, args));
  auto ffmpeg = programs(app).ffmpeg;
  auto beats = MONTAVO_TRY(blocking(
      [ffmpeg, text = support::path_text(path)] { return agent::music::analyze(ffmpeg, text); }));
  return ToolOutput{{}, std::nullopt, support::json::to_value(beats)};
}

support::Result<ToolOutput> get_frames(commands::AppHandle& app, const Value& args) {
  auto path = MONTAVO_TRY(checked_file(app, args));
  const Value* listed = arg(args, "times");
  if (!listed || !listed->is_array()) return support::error("Missing `times`.");
  std::vector<double> times;
  for (const Value& t : *listed) {
    if (times.size() == kMaxFrames) break;
    if (t.is_number()) times.push_back(t.get<double>());
  }
  const std::uint32_t width = frame_width(args);
  auto images = MONTAVO_TRY(blocking([progs = programs(app), video = support::path_text(path),
                                      width, times]() -> support::Result<std::vector<std::string>> {
    const auto& [ffmpeg, ffprobe] = progs;
    auto folder = MONTAVO_TRY(FrameFolder::make());
    std::vector<std::string> pictures;
    for (std::size_t i = 0; i < times.size(); ++i) {
      fs::path file = folder.path() / support::fmt("{}_{}.jpg", simple_uuid(), i);
      MONTAVO_TRY_VOID(media_map::frame_jpg(ffmpeg, video, width, times[i], file));
      std::error_code ec;
      if (fs::symlink_status(file, ec).type() == fs::file_type::not_found)
        return no_picture(ffprobe, video, times[i]);
      auto bytes = MONTAVO_TRY(read_picture(file));
      fs::remove(file, ec);
      pictures.push_back(support::base64::encode(bytes));
    }
    return pictures;
  }));
  Value value = Value::object();
  value["frames"] = images.size();
  return ToolOutput{std::move(images), std::nullopt, std::move(value)};
}

}  // namespace agent::tools::media
