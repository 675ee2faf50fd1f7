// The voiceover tool and the preview frame tool.
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "agent/mod.hpp"
#include "agent/tools/native.hpp"
#include "agent/voice.hpp"
#include "commands/table.hpp"
#include "state.hpp"
#include "support/base64.hpp"
#include "support/uuid.hpp"

namespace agent::tools {

namespace fs = std::filesystem;

// Asks the window for its state. A missing or null project is an error, while a project without a
// text id succeeds with an empty optional; callers must keep the two apart.
support::Result<std::optional<std::string>> open_project_id(commands::AppHandle& app) {
  auto state = MONTAVO_TRY(agent::forward(app, "get_state", Value::object()));
  const Value* project = native::member(state, "project");
  if (!project || project->is_null())
    return support::error(
        "No project is open. Call list_projects then open_project, or new_project.");
  return native::text_at(*project, "id");
}

support::Result<commands::recording::SavedRecording> speak(
    commands::AppHandle& app, const std::string& text,
    const std::optional<std::string>& project_id, const std::optional<std::string>& voice) {
  const auto& programs = app.state().get<state::AppState>();
  // Copied here, on the calling thread, so that the task works on its own paths and doesn't read
  // the shared state.
  fs::path ffmpeg = programs.ffmpeg_path, ffprobe = programs.ffprobe_path;
  // The call waits for the task, so the handle outlives it.
  return blocking([&app, ffmpeg, ffprobe, project_id, text, voice] {
    return voice::synthesize(app, ffmpeg, ffprobe, project_id, text, voice);
  });
}

// "one two three four five" gives "VO: one two three four…", while four words give no ellipsis.
// Text without any word gives just "VO:".
std::string short_name(std::string_view text) {
  // Words end at any Unicode white space (no-break and ideographic spaces too),
  // as in the fitting of overlay text; ill-formed bytes belong to a word.
  std::vector<std::string_view> words;
  // `start` is the byte where the current word began, or -1 between words.
  std::int32_t start = -1, i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    // U8_NEXT moves `i` past the character, so its first byte is kept here: a word ends at that
    // byte, before the white space. For ill-formed bytes `c` is negative.
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    const bool white = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    if (white && start >= 0) {
      words.push_back(text.substr(start, at - start));
      start = -1;
    } else if (!white && start < 0) {
      start = at;
    }
  }
  // A word that reaches the end of the text has no white space after it to close it.
  if (start >= 0) words.push_back(text.substr(start));
  std::string out = "VO:";
  for (std::size_t k = 0; k < words.size() && k < 4; ++k) {
    out += ' ';
    out += words[k];
  }
  if (words.size() >= 5) out += "\u2026";
  return out;
}

// Splits at the last plus sign, and only if a number follows: "Hook+1.5" is 1.5 s into "Hook", but
// "Q+A" stays a whole name. A name with its own plus works too, as "Q+A+2" is 2 s into "Q+A".
support::Result<double> section_time(const Value& reply, std::string_view at) {
  std::string_view name = support::trim_white(at);
  double offset = 0;
  if (auto plus = at.rfind('+'); plus != std::string_view::npos) {
    if (auto n = native::parse_decimal(support::trim_white(at.substr(plus + 1)))) {
      name = support::trim_white(at.substr(0, plus));
      offset = *n;
    }
  }
  const Value* starts = native::member(reply, "section_starts");
  if (!starts || !starts->is_array()) return support::error("No section times.");
  // Ignores the case of ASCII letters, byte by byte. The casts are needed because tolower is
  // undefined for negative char values other than EOF.
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  };
  for (const Value& entry : *starts) {
    auto section = native::text_at(entry, "section");
    if (!section || !same(*section, name)) continue;
    if (auto start = native::number_at(entry, "start")) return *start + offset;
    // The first section with the name decides. If it has no start, the search ends and gives the
    // same error as an unknown name.
    break;
  }
  return support::error(support::fmt("No section \"{}\" in this combination.", name));
}

namespace native {

// Accepts the text only if all of it is a number, since section_time uses the answer to tell an
// offset from part of a name. The form is checked by hand first, and from_chars then converts it.
// The sign is taken off before that because from_chars accepts no leading plus.
std::optional<double> parse_decimal(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  if (const std::string l = lower(body); l == "inf" || l == "infinity") {
    const double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  // Digits, an optional point with digits (at least one digit in all), and an
  // optional exponent: nothing else, so "nan" and "0x1p3" stay names.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
  }
  // Refuses the empty text, a lone "." and "e5", while ".5" and "5." pass with one digit each.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < body.size() && std::isdigit(static_cast<unsigned char>(body[j]))) ++j, ++exp_digits;
    // An exponent mark needs digits after it, so "2e" and "2e+" are no numbers.
    if (exp_digits == 0) return std::nullopt;
    i = j;
  }
  // Anything left over, such as the "s" in "1.5s", makes the text a name.
  if (i != body.size()) return std::nullopt;
  double value = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the double range: the sign of an infinity, or zero for a tiny value.
    const bool big = body.find_first_of("eE") == std::string_view::npos ||
                     body[body.find_first_of("eE") + 1] != '-';
    // from_chars leaves `value` untouched when out of range, so it is set here: "1e999" becomes
    // infinity and "1e-999" becomes 0.
    value = big ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// The open project is looked up before the text is spoken, so a call without one fails before any
// recording is made. Without a `section` the answer holds only the file and its length; with one
// the recording is also placed as a sound.
support::Result<ToolOutput> synthesize_voiceover(commands::AppHandle& app, const Value& args) {
  auto text = MONTAVO_TRY(arg_str(args, "text"));
  auto voice = text_at(args, "voice");
  auto project = MONTAVO_TRY(open_project_id(app));
  auto saved = MONTAVO_TRY(speak(app, text, project, voice));
  Value out = Value::object();
  out["path"] = saved.path;
  out["secs"] = saved.secs;
  if (auto section = text_at(args, "section")) {
    Value sound = Value::object();
    sound["section"] = *section;
    sound["path"] = saved.path;
    sound["kind"] = "recording";
    const Value* offset = member(args, "offset");
    sound["offset"] = offset ? *offset : Value(0);
    auto name = text_at(args, "name");
    sound["name"] = name ? *name : short_name(text);
    // The recording is already saved at this point. If the window refuses the sound, the call
    // answers with that error and not with the path.
    out["sound"] = MONTAVO_TRY(agent::forward(app, "add_sound", std::move(sound)));
  }
  return ToolOutput{{}, std::nullopt, std::move(out)};
}

namespace {

// The frame file: made here exclusively (never through a name that already
// exists) and removed on every way out.
struct FrameFile {
  fs::path path;
  // Stays false until the file has been created, so the destructor never removes one that this
  // code didn't make.
  bool made = false;
  ~FrameFile() {
    if (!made) return;
    // The overload with an error code is used because a destructor must not throw. A failed
    // removal is ignored.
    std::error_code ec;
    fs::remove(path, ec);
  }
};

// Opens without following a symbolic link and then checks the open descriptor, not the name, for a
// regular file. Each way out closes the descriptor.
support::Result<std::string> read_frame(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return support::error(support::errno_text(errno));
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = errno ? errno : EINVAL;
    ::close(fd);
    return support::error(support::errno_text(e));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      // Saved first, because close may change errno.
      const int e = errno;
      ::close(fd);
      return support::error(support::errno_text(e));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

// The window renders the combination to a video at half scale. A task on the blocking pool then
// takes one frame from it into a temporary JPEG and returns that as Base64.
support::Result<ToolOutput> render_preview_frame(commands::AppHandle& app, const Value& args) {
  // A missing, negative, fractional or non-numeric value leaves the combination at 0.
  std::uint64_t combination = 0;
  if (const Value* c = member(args, "combination")) {
    if (c->is_number_unsigned())
      combination = c->get<std::uint64_t>();
    else if (c->is_number_integer() && c->get<std::int64_t>() >= 0)
      combination = static_cast<std::uint64_t>(c->get<std::int64_t>());
  }
  Value request = Value::object();
  request["combination"] = combination;
  request["scale"] = 0.5;
  auto video = MONTAVO_TRY(agent::forward(app, "render_one", std::move(request)));
  auto path = text_at(video, "path");
  if (!path) return support::error("The preview has no file.");
  auto secs = number_at(video, "secs");
  // Used when neither `t` nor `at` is given; `t` wins when both are.
  double t = 1.0;
  if (auto given = number_at(args, "t"))
    t = *given;
  else if (auto at = text_at(args, "at"))
    t = MONTAVO_TRY(section_time(video, *at));
  // Stays 0.05 s short of the end, so a 10 s video allows times up to 9.95. An unknown length
  // leaves only the first moment, 0. The inner max keeps the limit from going below 0, which
  // std::clamp needs; an infinite offset ends at the limit.
  const double upper = secs ? std::max(*secs - 0.05, 0.0) : 0.0;
  t = std::clamp(t, 0.0, upper);

  const fs::path ffmpeg = app.state().get<state::AppState>().ffmpeg_path;
  auto image = MONTAVO_TRY(blocking([ffmpeg, video = *path, t]() -> support::Result<std::string> {
    std::error_code ec;
    const fs::path folder = fs::temp_directory_path(ec);
    if (ec) return support::error(support::error_text(ec));
    std::string id = support::uuid::new_v4();
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    FrameFile frame{folder / support::fmt("{}{}.jpg", kFramePrefix, id)};
    // O_EXCL makes the call fail if the name exists, and mode 0600 keeps the file to its owner. It
    // is closed again at once, since frame_jpg is given the path and not the descriptor.
    int fd = ::open(frame.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return support::error(support::errno_text(errno));
    // Set directly after the successful open, so that a failure in any later step still removes
    // the file.
    frame.made = true;
    ::close(fd);
    MONTAVO_TRY_VOID(media_map::frame_jpg(ffmpeg, video, 540, t, frame.path));
    auto bytes = MONTAVO_TRY(read_frame(frame.path));
    return support::base64::encode(bytes);
  }));
  Value out = Value::object();
  out["combination"] = combination;
  // The time after the limits were applied, which can differ from the one asked for.
  out["t"] = t;
  out["video"] = std::move(video);
  ToolOutput result{{}, std::nullopt, std::move(out)};
  result.images.push_back(std::move(image));
  return result;
}

}  // namespace native

}  // namespace agent::tools
