/*
 * Runs ffprobe on a media file and reduces its JSON report to the few values kept for a clip or a
 * sound. A probe first gets the report text, then parses it, picks the first stream of the wanted
 * type and reads its fields. Parsing is separate from the run, so a stored report can be reduced
 * without starting a program. A missing stream or picture size is an error, while other unreadable
 * fields fall back to 0 or "unknown".
 */
#include "ffmpeg/probe.hpp"

#include <charconv>
#include <optional>

#include "ffmpeg/local.hpp"
#include "support/json.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace ffmpeg::probe {

namespace {

support::Result<support::process::Output> run_probe(const std::filesystem::path& ffprobe,
                                                    const std::string& path, const char* level) {
  support::process::Command cmd;
  cmd.program = ffprobe;
  // The format section supplies the container duration and the streams section the array searched
  // later; the level decides whether a failure leaves any error text.
  cmd.args = {"-v", level, "-print_format", "json", "-show_format", "-show_streams", "-i", path};
  return run_local(cmd);
}

// Whether ffprobe refuses the file for the reader it would need (a playlist, a
// concat script, an image sequence): only its error level says so.
bool refused_format(const std::filesystem::path& ffprobe, const std::string& path) {
  auto run = run_probe(ffprobe, path, "error");
  return run && !run->status.success() &&
         run->err.find("Format not on whitelist") != std::string::npos;
}

}  // namespace

// ffprobe's JSON report of the file, or the run's error text.
support::Result<std::string> report(const std::filesystem::path& ffprobe, const std::string& path) {
  auto run = run_probe(ffprobe, path, "quiet");
  if (!run) return support::error(support::fmt("Failed to run ffprobe: {}", run.error()));
  if (!run->status.success()) {
    std::string why = support::utf8_lossy(run->err);
    // The quiet run gives no reason, so a failed file is probed a second time at the error level.
    // A successful probe therefore costs one process, a silently failing one two.
    if (support::trim_white(why).empty() && refused_format(ffprobe, path))
      why = support::fmt("{} is not a video, sound or picture format Montavo reads.", path);
    return support::error(support::fmt("ffprobe failed: {}", why));
  }
  return std::move(run->out);
}

namespace {

using support::json::Value;

struct Streams {
  Value doc;
  // Points into doc, so it lives only as long as this struct. Moving the struct keeps it valid
  // because the array sits in the object's heap storage; a copy would still point into the
  // source's document.
  const Value* streams = nullptr;
};

support::Result<Streams> streams_of(std::string_view text) {
  auto doc = support::json::parse(text);
  if (!doc) return support::error(support::fmt("Failed to parse ffprobe output: {}", doc.error()));
  Streams s{std::move(doc->value)};
  if (s.doc.is_object()) {
    auto it = s.doc.find("streams");
    if (it != s.doc.end() && it->is_array()) s.streams = &*it;
  }
  // Reached when the array is absent or of another type. An empty array passes here and fails
  // later, when no stream of the wanted type is found.
  if (!s.streams) return support::error("No streams in ffprobe output");
  return s;
}

bool has_type(const Value& stream, std::string_view type) {
  if (!stream.is_object()) return false;
  auto it = stream.find("codec_type");
  return it != stream.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

// Report order decides when several streams share the type; the result points into the given
// array.
const Value* first_of_type(const Value& streams, std::string_view type) {
  for (const auto& s : streams)
    if (has_type(s, type)) return &s;
  return nullptr;
}

const std::string* text_field(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A JSON integer (no fraction, no exponent) of at least 0, as its low 32 bits.
std::optional<std::uint32_t> whole_field(const Value& obj, std::string_view key) {
  // There is no object check here: callers pass streams that has_type accepted, and it accepts
  // only objects.
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::string codec_of(const Value& stream) {
  const std::string* c = text_field(stream, "codec_name");
  return c ? *c : std::string("unknown");
}

// Container duration, else the stream's, else 0; only texts that are numbers count.
double duration_of(const Value& doc, const Value& stream) {
  auto it = doc.find("format");
  if (it != doc.end()) {
    // A text such as "N/A" fails to parse and falls through to the stream's own duration.
    if (const std::string* d = text_field(*it, "duration"))
      if (auto v = read_decimal(*d)) return *v;
  }
  if (const std::string* d = text_field(stream, "duration"))
    if (auto v = read_decimal(*d)) return *v;
  return 0;
}

// Digits only, one optional leading "+", fitting in 32 bits.
std::uint32_t sample_rate_of(const Value& stream) {
  const std::string* t = text_field(stream, "sample_rate");
  if (!t) return 0;
  std::string_view s = *t;
  // std::from_chars takes no leading "+", so it is removed first.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return 0;
  for (char c : s)
    if (c < '0' || c > '9') return 0;
  std::uint32_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow sets an error code, so "4294967296" gives 0 while "48000" gives 48000.
  return r.ec == std::errc() && r.ptr == s.data() + s.size() ? v : 0;
}

}  // namespace

std::optional<double> read_decimal(std::string_view text) {
  std::string_view s = text;
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    // std::from_chars would accept the minus left over from "+-5", so that pair of signs is
    // refused here.
    if (s.starts_with('-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // Parsing stops at the first character that does not fit; comparing the end pointer turns
  // "12.5s" into nullopt instead of 12.5.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

double parse_rate(std::string_view rate) {
  auto slash = rate.find('/');
  if (slash == std::string_view::npos) return read_decimal(rate).value_or(0.0);
  double num = read_decimal(rate.substr(0, slash)).value_or(0.0);
  double den = read_decimal(rate.substr(slash + 1)).value_or(1.0);
  // "0/0" ends here as 0 rather than as a division by zero, and "25/" gives 25 because the empty
  // denominator reads as 1.
  return den > 0 ? num / den : 0.0;
}

// Sound is optional and only noted as present or not. The stream pointers refer to the document
// held in s, which must outlive them.
support::Result<types::ClipInfo> clip_from_report(std::string_view text, const std::string& path) {
  auto s = MONTAVO_TRY(streams_of(text));
  const Value* video = first_of_type(*s.streams, "video");
  if (!video) return support::error("No video stream found");
  types::ClipInfo info;
  info.has_audio = first_of_type(*s.streams, "audio") != nullptr;
  auto width = whole_field(*video, "width");
  if (!width) return support::error("Missing video width");
  auto height = whole_field(*video, "height");
  if (!height) return support::error("Missing video height");
  info.width = *width;
  info.height = *height;
  info.codec = codec_of(*video);
  const std::string* rate = text_field(*video, "avg_frame_rate");
  // A missing average rate is read as "0/1", which gives 0 frames per second instead of an error.
  info.fps = parse_rate(rate ? std::string_view(*rate) : std::string_view("0/1"));
  info.duration_secs = duration_of(s.doc, *video);
  info.path = path;
  return info;
}

// Only the absence of an audio stream is an error; an unreadable sample rate or channel count
// becomes 0, so callers must expect zeros.
support::Result<types::AudioInfo> audio_from_report(std::string_view text,
                                                    const std::string& path) {
  auto s = MONTAVO_TRY(streams_of(text));
  const Value* audio = first_of_type(*s.streams, "audio");
  if (!audio) return support::error("No audio stream found in file");
  types::AudioInfo info;
  info.codec = codec_of(*audio);
  info.sample_rate = sample_rate_of(*audio);
  info.channels = whole_field(*audio, "channels").value_or(0);
  info.duration_secs = duration_of(s.doc, *audio);
  info.path = path;
  return info;
}

support::Result<types::ClipInfo> probe_clip(const std::filesystem::path& ffprobe,
                                            const std::string& path) {
  auto text = MONTAVO_TRY(report(ffprobe, path));
  return clip_from_report(text, path);
}

support::Result<types::AudioInfo> probe_audio(const std::filesystem::path& ffprobe,
                                              const std::string& path) {
  auto text = MONTAVO_TRY(report(ffprobe, path));
  return audio_from_report(text, path);
}

}  // namespace ffmpeg::probe
