#include "agent/media_map.hpp"

#include <algorithm>

#include "ffmpeg/probe.hpp"
#include "support/numbers.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace agent::media_map {

namespace {

// The first line (trimmed) that begins with `label` and whose next word reads
// as a number.
std::optional<double> labelled(const std::vector<std::string_view>& lines, std::string_view label) {
  for (std::string_view raw : lines) {
    std::string_view line = support::trim_ascii(raw);
    if (!line.starts_with(label)) continue;
    std::string_view rest = support::trim_ascii(line.substr(label.size()));
    if (auto v =
            ffmpeg::probe::read_decimal(rest.substr(0, rest.find_first_of(support::kAsciiWhite))))
      return v;
  }
  return std::nullopt;
}

}  // namespace

support::Result<std::string> run(const std::filesystem::path& ffmpeg,
                                 const std::vector<std::string>& args) {
  support::process::Command cmd;
  cmd.program = ffmpeg;
  cmd.args = args;
  cmd.capture_stdout = false;
  auto r = support::process::run(cmd);
  if (!r) return support::error(support::fmt("Could not run ffmpeg: {}", r.error()));
  std::string err = support::utf8_lossy(r->err);
  if (!r->status.success()) {
    auto lines = support::process::lines(err);
    if (lines.empty()) return support::error("ffmpeg failed");
    return support::error(std::string(lines.back()));
  }
  return err;
}

std::vector<std::string> loudness_args(const std::string& path, double start,
                                       std::optional<double> end) {
  double s = std::max(start, 0.0);
  std::vector<std::string> args{"-nostdin", "-hide_banner", "-nostats"};
  if (start > 0) {
    args.emplace_back("-ss");
    args.push_back(support::numbers::fixed3(s));
  }
  if (end) {
    args.emplace_back("-t");
    args.push_back(support::numbers::fixed3(std::max(*end - s, 0.05)));
  }
  for (const std::string& a :
       {std::string("-i"), path, std::string("-map"), std::string("0:a:0"), std::string("-af"),
        std::string("ebur128=peak=true"), std::string("-f"), std::string("null"), std::string("-")})
    args.push_back(a);
  return args;
}

Loudness parse_loudness(std::string_view out) {
  auto at = out.rfind("Summary:");
  if (at != std::string_view::npos) out.remove_prefix(at + 8);
  auto lines = support::process::lines(out);
  Loudness l;
  if (auto i = labelled(lines, "I:"); i && *i > -69) l.lufs = i;
  l.peak_db = labelled(lines, "Peak:");
  return l;
}

Loudness loudness_between(const std::filesystem::path& ffmpeg, const std::string& path,
                          double start, std::optional<double> end) {
  auto out = run(ffmpeg, loudness_args(path, start, end));
  if (!out) return {};
  return parse_loudness(*out);
}

}  // namespace agent::media_map
