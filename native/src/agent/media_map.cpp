/*
 * Reads and writes the cached map of a recording, builds the ffmpeg argument lists behind its
 * stages, and turns ffmpeg's printed reports and raw samples into loudness, speech, pauses, cut
 * times and a sheet layout. Reading runs in a fixed order: oversized numbers are nulled, the text
 * is parsed, record shapes are checked, the fields are read, then version, references and sheet
 * image. The ffmpeg side pairs a function that builds arguments with one that parses the error
 * text returned by run(). Nothing here keeps state between calls; what persists is on disk, in a
 * folder named by the key.
 */
#include "agent/media_map.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>
#include <unordered_set>

#include "agent/text_range.hpp"
#include "ffmpeg/local.hpp"
#include "ffmpeg/probe.hpp"
#include "support/atomic_file.hpp"
#include "support/hash.hpp"
#include "support/numbers.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace agent::media_map {

namespace fs = std::filesystem;
using support::json::Value;

namespace {

// A decimal number that ffmpeg printed: the whole text, locale-free, finite.
std::optional<double> finite_decimal(std::string_view text) {
  auto v = ffmpeg::probe::read_decimal(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// Blank text gives an empty word, and text without inner white space comes back whole, because
// find_first_of then answers npos.
std::string_view first_word(std::string_view text) {
  text = support::trim_ascii(text);
  return text.substr(0, text.find_first_of(support::kAsciiWhite));
}

// The first line (trimmed) that begins with `label` and whose next word reads
// as a number.
std::optional<double> labelled(const std::vector<std::string_view>& lines, std::string_view label) {
  for (std::string_view raw : lines) {
    std::string_view line = support::trim_ascii(raw);
    if (!line.starts_with(label)) continue;
    // A line with the right label but no finite number, such as "Peak: -inf dBFS", doesn't end the
    // search; later lines still get their chance.
    if (auto v = finite_decimal(first_word(line.substr(label.size())))) return v;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- reader checks

// The record reader also takes records written as arrays; the file holds objects
// only, so everything in a record's place must be an object (or null where the
// field is optional). Wrong types elsewhere are the record reader's to refuse.
bool objects_in(const Value& map) {
  if (!map.is_object()) return false;
  auto record = [&](const char* key) {
    auto it = map.find(key);
    return it == map.end() || it->is_null() || it->is_object();
  };
  auto records = [&](const char* key) {
    auto it = map.find(key);
    // A missing, null or non-array value passes here, so that the record reader refuses it with
    // its own error.
    if (it == map.end() || !it->is_array()) return true;
    return std::all_of(it->begin(), it->end(), [](const Value& e) { return e.is_object(); });
  };
  return record("loudness") && record("sheet") && records("speech") && records("silences") &&
         records("words") && records("sentences") && records("takes") && records("screen_text") &&
         records("faces") && records("safe_bands");
}

// Whether `token` is a JSON number too large for a double (1e999, -2e400): its
// decimal exponent is past the double's range.
bool overflows(std::string_view token) {
  std::size_t i = token.starts_with('-') ? 1 : 0;
  const std::size_t int_start = i;
  while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
  const std::size_t int_digits = i - int_start;
  // Text that isn't a JSON number, such as "-" or "012", is left as it stands for the parser to
  // refuse.
  if (int_digits == 0 || (int_digits > 1 && token[int_start] == '0')) return false;
  // Position of the first significant digit, as a power of ten.
  long long lead = token[int_start] != '0' ? static_cast<long long>(int_digits) - 1 : 0;
  bool nonzero = token[int_start] != '0';
  if (i < token.size() && token[i] == '.') {
    const std::size_t frac_start = ++i;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') {
      if (!nonzero && token[i] != '0') {
        nonzero = true;
        // In 0.004 the 4 is at fraction index 2, so lead becomes -3, the power of ten of that
        // digit.
        lead = -static_cast<long long>(i - frac_start) - 1;
      }
      ++i;
    }
    if (i == frac_start) return false;
  }
  long long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    const bool negative = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '-' || token[i] == '+')) ++i;
    const std::size_t exp_start = i;
    // The clamp keeps a very long exponent from overflowing the integer; a million is already far
    // past the double's range.
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i)
      exponent = std::min(exponent * 10 + (token[i] - '0'), 1000000LL);
    if (i == exp_start) return false;
    if (negative) exponent = -exponent;
  }
  // This must come before from_chars, which reports out of range for numbers too small as well.
  // 1e-999 stops here and stays a number, while 1e308 and 2e308 go on and only the second
  // overflows.
  if (i != token.size() || !nonzero || lead + exponent < 308) return false;
  double v;
  return std::from_chars(token.data(), token.data() + token.size(), v).ec ==
         std::errc::result_out_of_range;
}

// The parser refuses a number too large for a double wherever it stands. Such
// a number is not finite, which the file spells as null: it reads as null, so
// that under a key no record names it is skipped like any other value, while in
// a float field it counts as a non-finite value there. None when the text holds
// no such number.
std::optional<std::string> overflow_as_null(std::string_view text) {
  // Stays empty until the first oversized number, so ordinary text is not copied. For {"a":1e999}
  // the number spans 5 to 10: the text before it is appended, then null, and the closing brace
  // follows after the loop.
  std::optional<std::string> out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {  // over the string, its escapes included
      // Digits inside strings must not be touched. Stepping over the character after a backslash
      // keeps an escaped quote from ending the string early.
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = std::min(text.find_first_not_of("+-.0123456789eE", i), text.size());
      if (overflows(text.substr(i, end - i))) {
        if (!out) out.emplace();
        out->append(text.substr(copied, i - copied)).append("null");
        // Everything before this position is already in the output or replaced; the next append
        // starts here.
        copied = end;
      }
      i = end;
    } else {
      ++i;
    }
  }
  if (out) out->append(text.substr(copied));
  return out;
}

// Both ends are inclusive, so a count of 0 admits no range at all.
bool within(std::uint64_t first, std::uint64_t last, std::size_t count) {
  return first <= last && last < count;
}

}  // namespace

// ---------------------------------------------------------------- cache file

std::string write_map(const MediaMap& map) { return support::json::write(map); }

support::Result<MediaMap> read_map(std::string_view text) {
  const auto tamed = overflow_as_null(text);
  auto doc = support::json::parse(tamed ? std::string_view(*tamed) : text);
  if (!doc) return std::move(doc).take_error();
  if (!doc->value.is_object()) return support::error("not a map object");
  // Has to run before the read below, which takes the value by move.
  if (!objects_in(doc->value)) return support::error("a record that is not an object");
  // The duplicate keys the parser noted go along, since the parsed value alone may not show them.
  auto map = support::json::read<MediaMap>(std::move(doc->value), doc->duplicates.get());
  if (!map) return map;
  if (map->version != kVersion)
    return support::error(support::fmt("version {}, expected {}", map->version, kVersion));
  return map;
}

bool consistent(const MediaMap& map, const fs::path& folder) {
  std::size_t count = map.words ? map.words->size() : 0;
  // The views point into the sentences of the map, which outlives this set. All ids must be in
  // before the takes are checked.
  std::unordered_set<std::string_view> ids;
  for (const Sentence& s : map.sentences) {
    if (!within(s.first, s.last, count)) return false;
    ids.insert(s.id);
  }
  for (const Take& t : map.takes) {
    if (!within(t.first, t.last, count)) return false;
    for (const std::string& id : t.sentences)
      if (!ids.contains(id)) return false;
  }
  // The whole path text is compared, so a map whose cache folder was moved or is spelled
  // differently counts as inconsistent.
  if (map.sheet && map.sheet->path != support::path_text(folder / "sheet.jpg")) return false;
  return true;
}

std::optional<MediaMap> read_cache(const fs::path& maps, std::string_view key, bool have_model) {
  fs::path folder = maps / std::string(key);
  auto text = support::read_file(folder / "map.json");
  if (!text) return std::nullopt;
  auto map = read_map(*text);
  // Damage, an older version and broken references all end like a missing file: no map, and the
  // reason is dropped.
  if (!map || !consistent(*map, folder)) return std::nullopt;
  if (map->sheet) {
    std::error_code ec;
    if (!fs::is_regular_file(map->sheet->path, ec)) return std::nullopt;
  }
  // A map made without a speech model is refused once there is one, so that recognition can run.
  // An empty word list is different: recognition ran and found nothing, and the map is kept.
  if (!map->words && map->has_audio && have_model) return std::nullopt;
  return std::move(map).value();
}

support::Result<void> write_cache(const MediaMap& map, const fs::path& folder) {
  auto r = support::write_file(folder / "map.json", write_map(map));
  if (!r) return support::error("Can't write the map: " + r.error());
  return {};
}

Value to_value(const MediaMap& map) { return support::json::to_value(map); }

// ---------------------------------------------------------------- ffmpeg runs

support::Result<std::string> run(const fs::path& ffmpeg, const std::vector<std::string>& args) {
  support::process::Command cmd;
  cmd.program = ffmpeg;
  cmd.args = args;
  // The reports that the parsers here read, and ffmpeg's failure messages, arrive on the error
  // stream.
  cmd.capture_stdout = false;
  auto r = ffmpeg::run_local(cmd);
  if (!r) return support::error(support::fmt("Could not run ffmpeg: {}", r.error()));
  std::string err = support::utf8_lossy(r->err);
  if (!r->status.success()) {
    auto lines = support::process::lines(err);
    if (lines.empty()) return support::error("ffmpeg failed");
    // Copied into the error, because the lines are views into the local text.
    return support::error(std::string(lines.back()));
  }
  return err;
}

std::vector<std::string> loudness_args(const std::string& path, double start,
                                       std::optional<double> end) {
  // The length is counted from the clamped start: for -1 to 3 it is 3.000, not 4.000.
  double s = std::max(start, 0.0);
  std::vector<std::string> args{"-nostdin", "-hide_banner", "-nostats"};
  if (start > 0) {
    args.emplace_back("-ss");
    args.push_back(support::numbers::fixed3(s));
  }
  if (end) {
    args.emplace_back("-t");
    // An empty or reversed span still asks for 0.05 s. Standing before "-i", both options limit
    // what is read from the input; 2 to 5 becomes -ss 2.000 -t 3.000.
    args.push_back(support::numbers::fixed3(std::max(*end - s, 0.05)));
  }
  std::vector<std::string> tail{"-i", path,   "-map", "0:a:0", "-af", "ebur128=peak=true",
                                "-f", "null", "-"};
  args.insert(args.end(), tail.begin(), tail.end());
  return args;
}

Loudness parse_loudness(std::string_view out) {
  auto at = out.rfind("Summary:");
  // Skips the eight characters of the label. Without a summary the whole text is searched.
  if (at != std::string_view::npos) out.remove_prefix(at + 8);
  auto lines = support::process::lines(out);
  Loudness l;
  // The meter prints -70 when nothing was loud enough to measure, so such a value counts as
  // absent.
  if (auto i = labelled(lines, "I:"); i && *i > -69) l.lufs = i;
  l.peak_db = labelled(lines, "Peak:");
  return l;
}

Loudness loudness_between(const fs::path& ffmpeg, const std::string& path, double start,
                          std::optional<double> end) {
  auto out = run(ffmpeg, loudness_args(path, start, end));
  if (!out) return {};
  return parse_loudness(*out);
}

support::Result<void> frame_jpg(const fs::path& ffmpeg, const std::string& video,
                                std::uint32_t width, double time, const fs::path& out) {
  // Seeking before "-i" avoids decoding everything up to the frame. "-y" is needed to replace an
  // existing image, as ffmpeg can't ask with -nostdin; the -2 keeps the aspect ratio with an even
  // height.
  auto r = run(ffmpeg,
               {"-nostdin", "-hide_banner", "-y", "-ss",
                support::numbers::fixed3(std::max(time, 0.0)), "-i", video, "-frames:v", "1", "-vf",
                support::fmt("scale={}:-2", width), "-q:v", "4", support::path_text(out)});
  if (!r) return std::move(r).take_error();
  return {};
}

// ---------------------------------------------------------------- stages

std::vector<Span> speech_spans(const std::vector<float>& samples, double duration) {
  constexpr std::size_t kFrame = 320;
  std::vector<Span> spans;
  // Rounds up so that a short last frame counts: 321 samples make 2 frames.
  const std::size_t frames = (samples.size() + kFrame - 1) / kFrame;
  auto voiced = [&](std::size_t f) {
    std::size_t begin = f * kFrame, end = std::min(begin + kFrame, samples.size());
    float sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += samples[i] * samples[i];
    // Root mean square over the samples really present, so a short last frame isn't made quieter.
    // Any frame below the count holds at least one sample, which rules out division by zero.
    return std::sqrt(sum / static_cast<float>(end - begin)) > 0.004f;
  };
  std::size_t f = 0;
  while (f < frames) {
    if (!voiced(f)) {
      ++f;
      continue;
    }
    std::size_t i = f;
    while (f < frames && voiced(f)) ++f;
    double start = static_cast<double>(i) * 0.02;
    double end = std::min(duration, static_cast<double>(f) * 0.02);
    // The gap is measured from the previous voiced run, before short spans are dropped.
    if (!spans.empty() && start - spans.back().end < 0.35)
      spans.back().end = end;
    else
      spans.push_back({start, end});
  }
  // Must follow the joining: two bursts of 0.04 s with 0.1 s between them form one span of 0.18 s
  // and stay, though each alone would go. It also drops a span that starts past the duration,
  // whose length is negative.
  std::erase_if(spans, [](const Span& s) { return s.end - s.start < 0.1; });
  return spans;
}

// Expects spans in time order without overlap, as speech_spans gives them. Speech at 0.2-1.0 and
// 1.5-4.9 in 5 s leaves one pause, 1.0-1.5; with no speech, the whole duration is one pause if
// long enough.
std::vector<Span> silences_of(const std::vector<Span>& speech, double duration) {
  std::vector<Span> out;
  double prev = 0;
  for (const Span& s : speech) {
    if (s.start - prev >= 0.35) out.push_back({prev, s.start});
    prev = s.end;
  }
  if (duration - prev >= 0.35) out.push_back({prev, duration});
  return out;
}

// The downscale of every full-size frame is the scene run's costliest part. The
// scaler then cuts its output into bands of whole lines made on 8 threads, each
// line computed as the single-threaded scaler computes it, so the frames that
// are scored stay the same.
std::vector<std::string> scene_args(const std::string& path) {
  // showinfo stands after select, so it logs just the frames whose scene score passed the
  // threshold, one cut each.
  return {
      "-nostdin",
      "-hide_banner",
      "-i",
      path,
      "-an",
      "-vf",
      "scale=160:-2:threads=8,select='gt(scene," + support::numbers::shortest(0.3) + ")',showinfo",
      "-f",
      "null",
      "-"};
}

std::vector<double> parse_showinfo_times(std::string_view out) {
  static constexpr std::string_view kLabel = "pts_time:";
  std::vector<double> times;
  for (std::string_view line : support::process::lines(out)) {
    if (line.find("Parsed_showinfo") == std::string_view::npos) continue;
    auto at = line.find(kLabel);
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + kLabel.size());
    // Cuts at a second label, so two reports run together as "pts_time:12pts_time:3" still give
    // 12.
    rest = rest.substr(0, rest.find(kLabel));
    if (auto t = finite_decimal(first_word(rest)))
      times.push_back(support::numbers::round_hundredths(*t));
  }
  return times;
}

SheetPlan sheet_plan(double duration) {
  SheetPlan p;
  // 60 s gives a step of 2.5 and 24 tiles in 4 rows. 7.5 s keeps the 1 s minimum and gives 8
  // tiles: 6 columns, 2 rows.
  p.step = std::max(duration / 24, 1.0);
  double n = std::ceil(duration / p.step);
  // Negative and NaN give 0; the cap keeps the conversion in range.
  p.tiles = n >= 1 ? static_cast<std::uint64_t>(std::min(n, 24.0)) : 0;
  // A zero or unusable duration still gets one tile, so the filter never asks for an empty grid.
  if (p.tiles == 0) p.tiles = 1;
  p.cols = std::min<std::uint64_t>(p.tiles, 6);
  // Integer division rounded up; an unfinished last row still takes a row.
  p.rows = (p.tiles + 5) / 6;
  return p;
}

std::string sheet_filter(const SheetPlan& p) {
  // One frame per step fills the grid, so the whole sheet comes out as a single image.
  return support::fmt("fps=1/{},scale=240:-2,tile={}x{}:padding=4:margin=4",
                      support::numbers::fixed3(p.step), p.cols, p.rows);
}

std::vector<std::string> sheet_args(const std::string& path, const SheetPlan& plan,
                                    const std::string& out) {
  // One output frame is enough, since the tile filter packs all the tiles into it.
  return {"-nostdin",         "-hide_banner", "-y", "-i",   path, "-an", "-vf",
          sheet_filter(plan), "-frames:v",    "1",  "-q:v", "5",  out};
}

std::vector<std::string> one_decode(const std::vector<std::vector<std::string>>& runs) {
  // The input is the word after the first "-i"; a run without one has no outputs.
  auto outputs = [](const std::vector<std::string>& run) {
    auto i = std::find(run.begin(), run.end(), "-i");
    return i == run.end() ? run.end() : std::min(i + 2, run.end());
  };
  if (runs.empty()) return {};
  // Words ahead of the input survive from the first run only. A flag such as the "-y" of
  // sheet_args is lost unless that run comes first.
  std::vector<std::string> args(runs.front().begin(), outputs(runs.front()));
  for (const auto& run : runs) args.insert(args.end(), outputs(run), run.end());
  return args;
}

support::Result<std::string> file_key(const fs::path& path) {
  // The system would end the path at a NUL and hand back another file's key.
  if (path.native().find('\0') != std::string::npos)
    return support::error(
        support::fmt("Can't read {}: {}", support::path_text(path), support::errno_text(EINVAL)));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return support::error(
        support::fmt("Can't read {}: {}", support::path_text(path), support::errno_text(errno)));
  // The key rests on path, size and time; the contents are not read. A file that is moved or
  // touched therefore gets a new key.
  std::string bytes = support::path_text(path);
  auto put = [&](unsigned __int128 v, int width) {
    // Lowest byte first at a fixed width, whatever the machine's byte order: 5 at width 4 is 05 00
    // 00 00. Changing a width or the order of the calls below changes every key.
    for (int i = 0; i < width; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(static_cast<std::uint64_t>(st.st_size), 8);
  unsigned __int128 millis = 0;
  // Times before 1970 count as 0, which keeps a negative value out of the unsigned sum.
  if (st.st_mtim.tv_sec >= 0)
    millis = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000 +
             static_cast<unsigned __int128>(st.st_mtim.tv_nsec / 1'000'000);
  put(millis, 16);
  // A new format version changes the key, so maps of the old format are no longer looked up.
  put(kVersion, 4);
  support::hash::Sha256 h;
  h.update(bytes);
  auto digest = h.finish();
  return support::hash::hex(digest).substr(0, 20);
}

}  // namespace agent::media_map
