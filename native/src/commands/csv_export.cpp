#include "commands/csv_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <functional>
#include <future>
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

// What decides the columns, gathered over records; parts of one table merge into
// the facts of the whole.
struct Facts {
  std::size_t n = 0;  // sections
  bool treatments = false, transitions = false, music_times = false;
  std::vector<std::string> groups;  // in order of first use

  void add(const CombinationRecord& r) {
    n = std::max(n, r.sections.size());
    for (const auto& s : r.sections) treatments = treatments || s.treatment.has_value();
    transitions = transitions || !r.transitions.empty();
    for (const auto& m : r.music) {
      add_group(m.group);
      music_times = music_times || m.in_sec || m.start_sec;
    }
  }
  bool operator==(const Facts&) const = default;
  void merge(const Facts& later) {
    n = std::max(n, later.n);
    treatments = treatments || later.treatments;
    transitions = transitions || later.transitions;
    music_times = music_times || later.music_times;
    for (const auto& g : later.groups) add_group(g);
  }

 private:
  void add_group(const std::string& g) {
    if (std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
  }
};

Facts facts_of(const std::vector<CombinationRecord>& records) {
  Facts f;
  for (const auto& r : records) f.add(r);
  return f;
}

// The columns, which follow from all the records together: their facts, with
// transition columns only between two sections or more. Rows made under equal
// layouts are the same text.
using Layout = Facts;

Layout layout_from(Facts f) {
  f.transitions = f.transitions && f.n >= 2;
  return f;
}

// `first`: the table's first record, whose sections name the columns (null: none).
Row header_of(const Layout& l, const CombinationRecord* first) {
  // Columns are named after the first record's sections; later ones rename nothing.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < l.n; ++i)
    names.push_back(first && i < first->sections.size() ? first->sections[i].section_name
                                                        : support::fmt("section_{}", i + 1));

  Row header = {"filename", "filepath"};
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
  return header;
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
  const Layout l = layout_from(facts_of(records));
  std::vector<Row> rows;
  rows.reserve(records.size() + 1);
  rows.push_back(header_of(l, records.empty() ? nullptr : &records.front()));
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

// The lines of records [first, end), each made straight into the text, with no
// table in between.
std::string rows_text(const Layout& layout, const std::vector<CombinationRecord>& records,
                      std::size_t first, std::size_t end) {
  std::string text;
  for (std::size_t i = first; i < end; ++i) {
    each_field(layout, records[i], LineBuilder(text));
    text += '\n';
  }
  return text;
}

// Writes the header line, then the rows' text in `count` pieces, in order: piece
// 0 is made here while the others are made side by side on the blocking pool.
support::Result<void> write_table(const std::filesystem::path& output_path,
                                  const std::string& header, std::size_t count,
                                  const std::function<std::string(std::size_t)>& piece) {
  int fd = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return support::error(
        support::fmt("Failed to create CSV file: {}", support::errno_text(errno)));
  Writer writer(fd);
  bool ok = writer.add(header);
  std::vector<std::future<std::string>> made;
  // Every piece started is waited for, written or not, failed or not: they read
  // the caller's records and layout.
  std::exception_ptr failed;
  try {
    made.reserve(count);
    for (std::size_t i = 1; i < count; ++i)
      made.push_back(support::blocking_pool().submit([&piece, i] { return piece(i); }));
    if (ok && count > 0) ok = writer.add(piece(0));
  } catch (...) {
    failed = std::current_exception();
  }
  for (auto& p : made) {
    try {
      std::string text = p.get();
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

}  // namespace

support::Result<void> export_csv(const std::vector<CombinationRecord>& records,
                                 const std::filesystem::path& output_path) {
  if (records.empty()) return support::error("No records to export");
  const Layout layout = layout_from(facts_of(records));
  // Rows of a large export are made in blocks side by side and written in order.
  const std::size_t blocks = (records.size() + kBlockRows - 1) / kBlockRows;
  return write_table(output_path, csv_line(header_of(layout, &records.front())), blocks,
                     [&](std::size_t b) {
                       return rows_text(layout, records, b * kBlockRows,
                                        std::min(records.size(), (b + 1) * kBlockRows));
                     });
}

namespace {

// A large export arrives in parts, part i of n, in any order and on several
// threads at once. Each part's rows are made as it arrives, under the columns of
// its own records; the call that brings the last missing part writes the file in
// part order, making again only the parts whose columns differ from the whole
// table's. A part that cannot be read fails the export.
struct Part {
  std::vector<CombinationRecord> records;
  Facts facts;
  std::optional<std::string> text;  // its rows under layout_from(facts)
};

struct PendingExports {
  struct Export {
    std::vector<Part> parts;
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

// Whether every part but `part` is in already: then this one completes the
// export, and its rows are made with the others when the file is written.
bool completes(PendingExports& pending, const std::filesystem::path& output, std::size_t part,
               std::size_t parts) {
  std::lock_guard lock(pending.mutex);
  auto it = pending.by_path.find(output);
  if (it == pending.by_path.end()) return parts == 1;
  const auto& e = it->second;
  return e.received.size() == parts && part < parts && !e.received[part] && e.count + 1 == parts;
}

// Files part `part` of `parts`; answers every part once all are in, nullopt
// while parts are missing, or the export's error.
support::Result<std::optional<std::vector<Part>>> add_part(PendingExports& pending,
                                                           const std::filesystem::path& output,
                                                           std::size_t part, std::size_t parts,
                                                           support::Result<Part> made) {
  std::lock_guard lock(pending.mutex);
  auto& e = pending.by_path[output];
  if (e.parts.empty()) {
    e.parts.resize(parts);
    e.received.assign(parts, false);
  }
  if (!e.error) {
    if (e.parts.size() != parts || e.received[part])
      e.error = support::fmt("Part {} of {} of the CSV export does not belong to it", part, parts);
    else if (!made)
      e.error = made.error();
    else
      e.parts[part] = std::move(made).value();
  }
  if (part < e.received.size() && !e.received[part]) {
    e.received[part] = true;
    ++e.count;
  }
  const bool last = e.count == e.received.size();
  std::optional<std::string> error = e.error;
  std::vector<Part> all;
  if (last) {
    if (!error) all = std::move(e.parts);
    pending.by_path.erase(output);
  }
  if (error) return support::error(std::move(*error));
  if (!last) return std::optional<std::vector<Part>>();
  return std::optional<std::vector<Part>>(std::move(all));
}

support::Result<void> export_parts(std::vector<Part>& parts,
                                   const std::filesystem::path& output_path) {
  Facts whole;
  const CombinationRecord* first = nullptr;
  for (const auto& p : parts) {
    whole.merge(p.facts);
    if (!first && !p.records.empty()) first = &p.records.front();
  }
  if (!first) return support::error("No records to export");
  const Layout layout = layout_from(whole);
  // A part's own rows stand where its columns are the table's; the rest are made
  // again in blocks.
  struct Piece {
    Part* part;
    std::size_t first, end;
    bool made;
  };
  std::vector<Piece> pieces;
  for (auto& p : parts) {
    if (p.text && layout_from(p.facts) == layout) {
      pieces.push_back({&p, 0, 0, true});
      continue;
    }
    for (std::size_t i = 0; i < p.records.size(); i += kBlockRows)
      pieces.push_back({&p, i, std::min(p.records.size(), i + kBlockRows), false});
  }
  return write_table(output_path, csv_line(header_of(layout, first)), pieces.size(),
                     [&](std::size_t i) {
                       const Piece& c = pieces[i];
                       if (c.made) return std::move(*c.part->text);
                       return rows_text(layout, c.part->records, c.first, c.end);
                     });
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
    support::Result<Part> made = support::error(std::string());
    if (records) {
      Part p{std::move(records).value(), {}, std::nullopt};
      p.facts = facts_of(p.records);
      // Made here, while the window makes the next parts; the part that completes
      // the export leaves its rows to the file's writing, where they are made
      // side by side with any others.
      if (!completes(pending_exports(inv.app()), output, part, parts))
        p.text = rows_text(layout_from(p.facts), p.records, 0, p.records.size());
      made = std::move(p);
    } else {
      made = std::move(records).take_error();
    }
    auto complete = add_part(pending_exports(inv.app()), output, part, parts, std::move(made));
    if (!complete) return std::move(complete).take_error();
    if (!*complete) return reply_null();
    auto done = export_parts(**complete, output);
    if (!done) return std::move(done).take_error();
    return reply_null();
  });
}

}  // namespace commands::csv_export
