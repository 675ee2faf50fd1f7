#include "commands/csv_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "support/atomic_file.hpp"
#include "support/numbers.hpp"
#include "support/text.hpp"
#include "support/thread_pool.hpp"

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

namespace {

// The columns, which follow from all the records together.
struct Layout {
  std::size_t n = 0;  // sections
  bool treatments = false, transitions = false, music_times = false;
  std::vector<std::string> groups;
  Row header;
};

Layout layout_of(const std::vector<CombinationRecord>& records) {
  Layout l;
  for (const auto& r : records) {
    l.n = std::max(l.n, r.sections.size());
    for (const auto& s : r.sections) l.treatments = l.treatments || s.treatment.has_value();
    l.transitions = l.transitions || !r.transitions.empty();
    for (const auto& m : r.music) {
      if (std::find(l.groups.begin(), l.groups.end(), m.group) == l.groups.end())
        l.groups.push_back(m.group);
      l.music_times = l.music_times || m.in_sec || m.start_sec;
    }
  }
  l.transitions = l.transitions && l.n >= 2;

  // Columns are named after the first record's sections; later ones rename nothing.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < l.n; ++i)
    names.push_back(!records.empty() && i < records.front().sections.size()
                        ? records.front().sections[i].section_name
                        : support::fmt("section_{}", i + 1));

  Row& header = l.header;
  header = {"filename", "filepath"};
  for (const auto& s : names) {
    for (const char* suffix : {"_clip", "_path", "_variant", "_section_variant"})
      header.push_back(s + suffix);
    if (l.treatments)
      for (const char* suffix : {"_zoom", "_mirrored", "_caption_nudge", "_pitch_semitones"})
        header.push_back(s + suffix);
  }
  if (l.transitions)
    for (std::size_t j = 0; j + 1 < l.n; ++j) {
      header.push_back(support::fmt("{}_to_{}_transition", names[j], names[j + 1]));
      header.push_back(support::fmt("{}_to_{}_transition_sec", names[j], names[j + 1]));
    }
  for (const auto& g : l.groups) {
    header.push_back(g + "_track");
    if (l.music_times) {
      header.push_back(g + "_in_sec");
      header.push_back(g + "_start_sec");
    }
  }
  for (const char* name : {"total_duration_sec", "generated_at", "note"}) header.push_back(name);
  return l;
}

// Hands every field of the record's row, in column order, to `field`.
template <class Field>
void each_field(const Layout& l, const CombinationRecord& r, Field&& field) {
  static const SlotTreatment neutral{};
  static const std::string empty;
  field(r.filename);
  field(r.filepath);
  for (std::size_t i = 0; i < l.n; ++i) {
    const SectionClipPair* slot = i < r.sections.size() ? &r.sections[i] : nullptr;
    field(slot ? slot->clip_display_name : empty);
    field(slot ? slot->clip_path : empty);
    field(slot && slot->variant_name ? *slot->variant_name : empty);
    field(slot && slot->section_variant_name ? *slot->section_variant_name : empty);
    if (l.treatments) {
      const SlotTreatment& t = slot && slot->treatment ? *slot->treatment : neutral;
      field(zoom_cell(t));
      field(t.mirror ? "yes" : "no");
      field(caption_cell(t));
      field(pitch_cell(t));
    }
  }
  if (l.transitions)
    for (std::size_t j = 0; j + 1 < l.n; ++j) {
      const bool has = j < r.transitions.size();
      field(has ? types::csv_label(r.transitions[j]) : std::string_view("hard cut"));
      const bool timed = has && r.transitions[j] != types::TransitionKind::cut &&
                         j < r.transition_secs.size() && r.transition_secs[j] > 0;
      field(timed ? fixed(r.transition_secs[j], 2) : std::string());
    }
  for (const auto& g : l.groups) {
    const types::MusicRecord* entry = nullptr;
    for (const auto& m : r.music)
      if (m.group == g) {
        entry = &m;
        break;
      }
    field(entry ? entry->track : empty);
    if (l.music_times) {
      field(entry ? optional_fixed(entry->in_sec) : std::string());
      field(entry ? optional_fixed(entry->start_sec) : std::string());
    }
  }
  field(optional_fixed(r.total_duration_sec));
  field(r.generated_at ? *r.generated_at : empty);
  field(empty);
}

// Appends one field, quoted only when it holds a comma, a quote, CR or LF.
void append_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Appends the fields handed to it as one CSV line (without its line break).
class LineBuilder {
 public:
  explicit LineBuilder(std::string& out) : out_(out) {}
  void operator()(std::string_view field) {
    if (!first_) out_ += ',';
    first_ = false;
    append_field(out_, field);
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

std::vector<Row> csv_rows(const std::vector<CombinationRecord>& records) {
  const Layout l = layout_of(records);
  std::vector<Row> rows;
  rows.reserve(records.size() + 1);
  rows.push_back(l.header);
  for (const auto& r : records) {
    Row row;
    each_field(l, r, [&](std::string_view f) { row.emplace_back(f); });
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string csv_line(const Row& row) {
  std::string out;
  LineBuilder line(out);
  for (const auto& field : row) line(field);
  out += '\n';
  return out;
}

namespace {

constexpr std::size_t kBlockRows = 4096;

// The lines of records [first, first + kBlockRows), each made straight into the
// text, with no table in between.
std::string block_text(const Layout& layout, const std::vector<CombinationRecord>& records,
                       std::size_t first) {
  std::string text;
  const std::size_t end = std::min(records.size(), first + kBlockRows);
  for (std::size_t i = first; i < end; ++i) {
    each_field(layout, records[i], LineBuilder(text));
    text += '\n';
  }
  return text;
}

}  // namespace

support::Result<void> export_csv(const std::vector<CombinationRecord>& records,
                                 const std::filesystem::path& output_path) {
  if (records.empty()) return support::error("No records to export");
  int fd = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return support::error(
        support::fmt("Failed to create CSV file: {}", support::errno_text(errno)));
  const Layout layout = layout_of(records);
  Writer writer(fd);
  bool ok = writer.add(csv_line(layout.header));
  // Rows of a large export are made in blocks side by side and written in order.
  const std::size_t blocks = (records.size() + kBlockRows - 1) / kBlockRows;
  std::vector<std::future<std::string>> made;
  // Every block started is waited for, written or not, failed or not: they read
  // the records and the layout of this frame.
  std::exception_ptr failed;
  try {
    made.reserve(blocks);
    for (std::size_t b = 1; b < blocks; ++b)
      made.push_back(support::blocking_pool().submit(
          [&layout, &records, b] { return block_text(layout, records, b * kBlockRows); }));
    if (ok) ok = writer.add(block_text(layout, records, 0));
  } catch (...) {
    failed = std::current_exception();
  }
  for (auto& block : made) {
    try {
      std::string text = block.get();
      if (ok && !failed) ok = writer.add(text);
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  }
  if (failed) {
    ::close(fd);
    std::rethrow_exception(failed);
  }
  if (!ok) {
    int err = writer.error();
    ::close(fd);
    return support::error(support::fmt("Failed to write CSV row: {}", support::errno_text(err)));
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

namespace {

// A large export arrives in parts, part i of n, in any order and on several
// threads at once; the call that brings the last missing part writes the file
// from all of them in part order. A part that cannot be read fails the export.
struct PendingExports {
  struct Export {
    std::vector<std::vector<CombinationRecord>> parts;
    std::vector<bool> received;
    std::size_t count = 0;
    std::optional<std::string> error;
  };
  std::mutex mutex;
  std::map<std::filesystem::path, Export> by_path;
};

PendingExports& pending_exports(commands::AppHandle& app) {
  auto& state = app.state();
  state.manage(std::make_shared<PendingExports>());
  return state.get<PendingExports>();
}

// Files part `part` of `parts`; answers the whole list once every part is in,
// nullopt while parts are missing, or the export's error.
support::Result<std::optional<std::vector<CombinationRecord>>> add_part(
    PendingExports& pending, const std::filesystem::path& output, std::size_t part,
    std::size_t parts, support::Result<std::vector<CombinationRecord>> records) {
  std::lock_guard lock(pending.mutex);
  auto& e = pending.by_path[output];
  if (e.parts.empty()) {
    e.parts.resize(parts);
    e.received.assign(parts, false);
  }
  if (!e.error) {
    if (e.parts.size() != parts || e.received[part])
      e.error = support::fmt("Part {} of {} of the CSV export does not belong to it", part, parts);
    else if (!records)
      e.error = records.error();
    else
      e.parts[part] = std::move(records).value();
  }
  if (part < e.received.size() && !e.received[part]) {
    e.received[part] = true;
    ++e.count;
  }
  const bool last = e.count == e.received.size();
  std::optional<std::string> error = e.error;
  std::vector<CombinationRecord> all;
  if (last) {
    if (!error) {
      std::size_t n = 0;
      for (const auto& p : e.parts) n += p.size();
      all.reserve(n);
      for (auto& p : e.parts) std::move(p.begin(), p.end(), std::back_inserter(all));
    }
    pending.by_path.erase(output);
  }
  if (error) return support::error(std::move(*error));
  if (!last) return std::optional<std::vector<CombinationRecord>>();
  return std::optional<std::vector<CombinationRecord>>(std::move(all));
}

}  // namespace

void bind(CommandTable& table) {
  table.add("export_csv", Runs::task, [](const Invocation& inv) -> Reply {
    const auto& args = inv.args();
    if (!args.is_object() || (!args.contains("part") && !args.contains("parts"))) {
      auto records = inv.arg<std::vector<CombinationRecord>>("records");
      auto output = inv.arg<support::json::PathText>("outputPath");
      auto done = export_csv(records, output);
      if (!done) return std::move(done).take_error();
      return reply_null();
    }
    // An unreadable part still counts as arrived, so that its export ends.
    support::Result<std::vector<CombinationRecord>> records = support::error(std::string());
    try {
      records = inv.arg<std::vector<CombinationRecord>>("records");
    } catch (const ArgumentError& e) {
      records = support::error(e.message);
    }
    auto output = inv.arg<support::json::PathText>("outputPath");
    auto part = inv.arg<std::size_t>("part");
    auto parts = inv.arg<std::size_t>("parts");
    if (part >= parts)
      return support::error(
          support::fmt("Part {} of {} of the CSV export does not belong to it", part, parts));
    auto complete = add_part(pending_exports(inv.app()), output, part, parts, std::move(records));
    if (!complete) return std::move(complete).take_error();
    if (!*complete) return reply_null();
    auto done = export_csv(**complete, output);
    if (!done) return std::move(done).take_error();
    return reply_null();
  });
}

}  // namespace commands::csv_export
