#include "commands/csv_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "support/atomic_file.hpp"
#include "support/numbers.hpp"
#include "support/text.hpp"

namespace commands::csv_export {

namespace {

using types::CombinationRecord;
using types::SectionClipPair;
using types::SlotTreatment;

std::string fixed(double v, int decimals) { return support::numbers::csv_fixed(v, decimals); }
std::string signed_fixed(double v, int decimals) {
  return support::numbers::csv_fixed(v, decimals, true);
}

std::string zoom_cell(const SlotTreatment& t) {
  if (!t.zoom) return {};
  const auto& z = *t.zoom;
  if (std::fabs(z.from - z.to) < 0.0001) return fixed(z.to * 100.0, 1) + "%";
  return support::fmt("{}% \u2192 {}% ({})", fixed(z.from * 100.0, 1), fixed(z.to * 100.0, 1),
                      z.to > z.from ? "zoom in" : "zoom out");
}

std::string caption_cell(const SlotTreatment& t) {
  if (std::fabs(t.caption_offset_y) > 0.000001 || std::fabs(t.caption_scale - 1.0) > 0.000001)
    return support::fmt("y {}% \u00b7 size {}%", signed_fixed(t.caption_offset_y, 1),
                        fixed(t.caption_scale * 100.0, 0));
  return {};
}

std::string pitch_cell(const SlotTreatment& t) {
  if (std::fabs(t.pitch_semitones) >= 0.005) return signed_fixed(t.pitch_semitones, 2);
  return {};
}

std::string optional_fixed(const std::optional<double>& v) {
  return v ? fixed(*v, 2) : std::string();
}

// Rows go out through an 8 KiB buffer, as the CSV form promises.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  bool add(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kCapacity && !flush()) return false;
    if (bytes.size() >= kCapacity) return write_all(bytes);
    buffer_.append(bytes);
    return true;
  }
  bool flush() {
    if (buffer_.empty()) return true;
    bool ok = write_all(buffer_);
    buffer_.clear();
    return ok;
  }
  int error() const { return error_; }

 private:
  static constexpr std::size_t kCapacity = 8192;
  bool write_all(std::string_view bytes) {
    error_ = support::write_all(fd_, bytes);
    return error_ == 0;
  }
  int fd_;
  int error_ = 0;
  std::string buffer_;
};

}  // namespace

std::vector<Row> csv_rows(const std::vector<CombinationRecord>& records) {
  std::size_t n = 0;
  bool treatments = false, transitions = false, music_times = false;
  std::vector<std::string> groups;
  for (const auto& r : records) {
    n = std::max(n, r.sections.size());
    for (const auto& s : r.sections) treatments = treatments || s.treatment.has_value();
    transitions = transitions || !r.transitions.empty();
    for (const auto& m : r.music) {
      if (std::find(groups.begin(), groups.end(), m.group) == groups.end())
        groups.push_back(m.group);
      music_times = music_times || m.in_sec || m.start_sec;
    }
  }
  transitions = transitions && n >= 2;

  // Columns are named after the first record's sections; later ones rename nothing.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < n; ++i)
    names.push_back(!records.empty() && i < records.front().sections.size()
                        ? records.front().sections[i].section_name
                        : support::fmt("section_{}", i + 1));

  Row header{"filename", "filepath"};
  for (const auto& s : names) {
    for (const char* suffix : {"_clip", "_path", "_variant", "_section_variant"})
      header.push_back(s + suffix);
    if (treatments)
      for (const char* suffix : {"_zoom", "_mirrored", "_caption_nudge", "_pitch_semitones"})
        header.push_back(s + suffix);
  }
  if (transitions)
    for (std::size_t j = 0; j + 1 < n; ++j) {
      header.push_back(support::fmt("{}_to_{}_transition", names[j], names[j + 1]));
      header.push_back(support::fmt("{}_to_{}_transition_sec", names[j], names[j + 1]));
    }
  for (const auto& g : groups) {
    header.push_back(g + "_track");
    if (music_times) {
      header.push_back(g + "_in_sec");
      header.push_back(g + "_start_sec");
    }
  }
  for (const char* name : {"total_duration_sec", "generated_at", "note"}) header.push_back(name);

  std::vector<Row> rows;
  rows.reserve(records.size() + 1);
  rows.push_back(std::move(header));
  const SlotTreatment neutral{};
  for (const auto& r : records) {
    Row row{r.filename, r.filepath};
    for (std::size_t i = 0; i < n; ++i) {
      const SectionClipPair* slot = i < r.sections.size() ? &r.sections[i] : nullptr;
      row.push_back(slot ? slot->clip_display_name : "");
      row.push_back(slot ? slot->clip_path : "");
      row.push_back(slot ? slot->variant_name.value_or("") : "");
      row.push_back(slot ? slot->section_variant_name.value_or("") : "");
      if (treatments) {
        const SlotTreatment& t = slot && slot->treatment ? *slot->treatment : neutral;
        row.push_back(zoom_cell(t));
        row.push_back(t.mirror ? "yes" : "no");
        row.push_back(caption_cell(t));
        row.push_back(pitch_cell(t));
      }
    }
    if (transitions)
      for (std::size_t j = 0; j + 1 < n; ++j) {
        const bool has = j < r.transitions.size();
        row.push_back(has ? std::string(types::csv_label(r.transitions[j])) : "hard cut");
        const bool timed = has && r.transitions[j] != types::TransitionKind::cut &&
                           j < r.transition_secs.size() && r.transition_secs[j] > 0;
        row.push_back(timed ? fixed(r.transition_secs[j], 2) : "");
      }
    for (const auto& g : groups) {
      const types::MusicRecord* entry = nullptr;
      for (const auto& m : r.music)
        if (m.group == g) {
          entry = &m;
          break;
        }
      row.push_back(entry ? entry->track : "");
      if (music_times) {
        row.push_back(entry ? optional_fixed(entry->in_sec) : "");
        row.push_back(entry ? optional_fixed(entry->start_sec) : "");
      }
    }
    row.push_back(optional_fixed(r.total_duration_sec));
    row.push_back(r.generated_at.value_or(""));
    row.push_back("");
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string csv_line(const Row& row) {
  std::string out;
  bool first = true;
  for (const auto& field : row) {
    if (!first) out += ',';
    first = false;
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
      out += field;
      continue;
    }
    out += '"';
    for (char c : field) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
  return out;
}

support::Result<void> export_csv(const std::vector<CombinationRecord>& records,
                                 const std::filesystem::path& output_path) {
  if (records.empty()) return support::error("No records to export");
  int fd = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return support::error(
        support::fmt("Failed to create CSV file: {}", support::errno_text(errno)));
  const std::vector<Row> rows = csv_rows(records);
  Writer writer(fd);
  for (const auto& row : rows) {
    if (!writer.add(csv_line(row))) {
      int err = writer.error();
      ::close(fd);
      return support::error(support::fmt("Failed to write CSV row: {}", support::errno_text(err)));
    }
  }
  if (!writer.flush()) {
    int err = writer.error();
    ::close(fd);
    return support::error(support::fmt("Failed to flush CSV: {}", support::errno_text(err)));
  }
  if (::close(fd) != 0)
    return support::error(support::fmt("Failed to flush CSV: {}", support::errno_text(errno)));
  return {};
}

void bind(CommandTable& table) {
  table.add("export_csv", Runs::main, [](const Invocation& inv) -> Reply {
    auto records = inv.arg<std::vector<CombinationRecord>>("records");
    auto output = inv.arg<support::json::PathText>("outputPath");
    auto done = export_csv(records, output);
    if (!done) return std::move(done).take_error();
    return reply_null();
  });
}

}  // namespace commands::csv_export
