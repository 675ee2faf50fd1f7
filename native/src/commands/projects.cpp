/*
 * Keeps a library of projects, one folder per UUID, each holding a current document, a previous
 * copy and a card of summary data. Listing takes its values from the card and derives a missing
 * one from the document. Saving, duplicating and importing all end in write_in(), which stores the
 * previous copy, then the document, then the card. A one-shot marker file names a project to
 * reopen, and the migration brings older single files into the library. bind() exposes the
 * operations as commands.
 */
#include "commands/projects.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "support/atomic_file.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"

namespace commands::projects {

namespace {

constexpr std::string_view kDocument = "project.vcproj";
constexpr std::string_view kPrevious = "project.prev.vcproj";
constexpr std::string_view kMeta = "meta.json";
constexpr std::string_view kCover = "cover.jpg";
constexpr std::string_view kReopen = "reopen_project.txt";

// Does not follow links, so a dangling link counts as present. A status that cannot be read counts
// as absent.
bool exists_any(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

ProjectEntry make_entry(const fs::path& dir, std::string_view id, const StoredMeta& card,
                        std::optional<std::string> cover, bool unreadable) {
  ProjectEntry e;
  e.id = std::string(id);
  e.dir = support::path_text(dir);
  e.name = card.name;
  e.created_at = card.created_at;
  e.updated_at = card.updated_at;
  e.opened_at = card.opened_at;
  e.section_count = card.section_count;
  e.clip_count = card.clip_count;
  e.combination_count = card.combination_count;
  e.cover_source = card.cover_source;
  e.cover = std::move(cover);
  e.unreadable = unreadable;
  return e;
}

// The document of a project folder: the current file, else the previous copy.
std::optional<std::pair<Value, bool>> read_document(const fs::path& dir) {
  // The flag tells whether the previous copy was used, and read_project() passes it on. The
  // fallback also covers a current file that exists but holds no JSON object.
  if (auto doc = read_json_object(dir / kDocument)) return std::pair{std::move(*doc), false};
  if (auto doc = read_json_object(dir / kPrevious)) return std::pair{std::move(*doc), true};
  return std::nullopt;
}

void set_name(Value& document, std::string_view name) { document["name"] = std::string(name); }

}  // namespace

// ---------------------------------------------------------------- storage

support::Result<fs::path> app_data(const AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return support::error(support::fmt("No app data folder: {}", dir.error()));
  return std::move(dir).value();
}

support::Result<fs::path> projects_root(const fs::path& app_data_dir) {
  if (app_data_dir.empty())
    return support::error(
        support::fmt("No app data folder: {}", "the application data folder is not known"));
  fs::path root = app_data_dir / "projects";
  std::error_code ec;
  fs::create_directories(root, ec);  // mode 0777 before the umask; a racing creator is fine
  if (ec)
    return support::error(
        support::fmt("Couldn't create the projects folder: {}", support::error_text(ec)));
  return root;
}

support::Result<fs::path> projects_root(const AppHandle& app) {
  return projects_root(MONTAVO_TRY(app_data(app)));
}

std::optional<Value> read_json_object(const fs::path& path) {
  auto text = support::read_file(path);
  if (!text) return std::nullopt;
  auto doc = support::json::parse(*text);
  if (!doc || !doc->value.is_object()) return std::nullopt;
  return std::move(doc->value);
}

std::string modified_rfc3339(const fs::path& path) {
  std::error_code ec;
  auto modified = fs::last_write_time(path, ec);  // follows links
  if (ec) return support::time::now();
  return support::time::rfc3339(modified);
}

std::optional<StoredMeta> read_meta(const fs::path& project_dir) {
  auto text = support::read_file(project_dir / kMeta);
  if (!text) return std::nullopt;
  auto card = support::json::read_text<StoredMeta>(*text);
  if (!card) return std::nullopt;
  return std::move(card).value();
}

support::Result<void> write_meta(const fs::path& project_dir, const StoredMeta& meta) {
  return support::write_atomic(project_dir / kMeta, support::json::write_pretty(meta));
}

// Tolerates other shapes: absent or mistyped fields count as nothing, and a section without a
// clips array counts with 0 clips. The combinations are the product of the clips per section, with
// an empty section as factor 1. Sections of 3, 0 and 2 clips give 3 sections, 5 clips and 3 * 1 *
// 2 = 6 combinations.
StoredMeta meta_from_project(const Value& document) {
  StoredMeta m;
  if (auto it = document.find("name"); it != document.end() && it->is_string())
    m.name = it->get<std::string>();
  std::uint64_t sections = 0, clips = 0, product = 1;
  if (auto it = document.find("sections"); it != document.end() && it->is_array()) {
    for (const auto& section : *it) {
      std::uint64_t n = 0;
      if (section.is_object())
        if (auto c = section.find("clips"); c != section.end() && c->is_array()) n = c->size();
      ++sections;
      clips += n;  // unsigned arithmetic wraps, as the card's counts do
      product *= std::max<std::uint64_t>(n, 1);
    }
  }
  m.section_count = static_cast<std::uint32_t>(sections);
  m.clip_count = static_cast<std::uint32_t>(clips);
  // Without this case a project of empty sections would report the product 1 although it has no
  // clip to combine.
  m.combination_count = clips == 0 ? 0 : product;
  return m;
}

support::Result<std::string> serialize_document(const Value& document) {
  try {
    return support::json::write_pretty(document);
  } catch (const std::exception& e) {
    return support::error(e.what());
  }
}

// The id is later joined to the root as a folder name. Requiring the UUID form keeps out
// separators and "..", so callers run this before they build the path.
support::Result<void> check_id(std::string_view id) {
  if (!support::uuid::is_uuid(id)) return support::error(support::fmt("Not a project id: {}", id));
  return {};
}

// Describes one folder. Nothing is returned when neither document file exists, but a folder whose
// documents exist and cannot be parsed still gets an entry, marked unreadable. A stored card has
// the first say; only without one are values derived.
std::optional<ProjectEntry> entry(const fs::path& project_dir, std::string_view id) {
  const fs::path document_path = project_dir / kDocument;
  if (!exists_any(document_path) && !exists_any(project_dir / kPrevious)) return std::nullopt;
  auto document = read_document(project_dir);
  StoredMeta card;
  if (auto stored = read_meta(project_dir)) {
    card = std::move(*stored);
  } else if (!document) {
    // With no card and no readable document, the file's time is all that is left and the other
    // fields keep their defaults. No card is stored here, so a document that becomes readable can
    // still supply one.
    card.updated_at = modified_rfc3339(document_path);
  } else {
    // Derived once and stored, so the next listing reads the card instead.
    card = meta_from_project(document->first);
    // The file's time stands in for all three times, as none is read from the document. Storing
    // the card is best effort: if it fails, the next call derives it again.
    card.created_at = card.updated_at = card.opened_at = modified_rfc3339(document_path);
    (void)write_meta(project_dir, card);
  }
  std::optional<std::string> cover;
  if (std::error_code ec; fs::exists(project_dir / kCover, ec))
    cover = support::path_text(project_dir / kCover);
  return make_entry(project_dir, id, card, std::move(cover), !document);
}

support::Result<ProjectEntry> write_in(const fs::path& root, std::string_view id, Value document,
                                       const MetaUpdate& meta) {
  if (!document.is_object()) return support::error("Project must be a JSON object");
  MONTAVO_TRY_VOID(check_id(id));
  const fs::path dir = root / std::string(id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return support::error(
        support::fmt("Couldn't create the project folder: {}", support::error_text(ec)));

  // Serialised before any file is touched, so a document that cannot be turned into text leaves
  // the stored files as they were.
  auto bytes = serialize_document(document);
  if (!bytes) return support::error(support::fmt("Failed to serialize project: {}", bytes.error()));

  // A damaged or missing current document never replaces a sound previous copy.
  // The copy is written like the document, so a kill mid-way leaves the old one.
  if (auto current = support::read_file(dir / kDocument)) {
    auto parsed = support::json::parse(*current);
    if (parsed && parsed->value.is_object())
      (void)support::write_atomic(dir / kPrevious, *current);
  }
  // The document goes before the card. If the card then fails, the new content is already on disk
  // and the caller still gets an error.
  MONTAVO_TRY_VOID(support::write_atomic(dir / kDocument, *bytes));

  const std::string now = support::time::now();
  auto stored = read_meta(dir);
  StoredMeta old = stored ? *stored : StoredMeta{};
  StoredMeta card;
  card.name = meta.name;
  card.section_count = meta.section_count;
  card.clip_count = meta.clip_count;
  card.combination_count = meta.combination_count;
  card.created_at = old.created_at.empty() ? now : old.created_at;
  // An existing card gets a new updated_at only for an edit. A card edited on Monday and saved on
  // Friday with edited false keeps Monday. With no card, or an empty field, the present time is
  // used.
  card.updated_at = (!stored || meta.edited || old.updated_at.empty()) ? now : old.updated_at;
  card.opened_at = old.opened_at.empty() ? now : old.opened_at;
  // An update without a cover source keeps the stored one, so leaving it out does not clear it.
  card.cover_source = meta.cover_source ? meta.cover_source : old.cover_source;
  MONTAVO_TRY_VOID(write_meta(dir, card));

  // Reads the result back from disk, so the caller gets the entry that a listing would show.
  auto result = entry(dir, id);
  if (!result) return support::error("The project vanished while saving");
  return std::move(*result);
}

// ---------------------------------------------------------------- listing, opening, saving

support::Result<std::vector<ProjectEntry>> list_projects(const fs::path& app_data_dir) {
  const fs::path root = MONTAVO_TRY(projects_root(app_data_dir));
  std::vector<ProjectEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  if (ec) return entries;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code st_ec;
    if (!it->is_directory(st_ec) || st_ec) continue;
    const std::string id = support::path_text(it->path().filename());
    // Folders with other names are left out, since the operations that take an id would refuse
    // them.
    if (!check_id(id)) continue;
    if (auto e = entry(it->path(), id)) entries.push_back(std::move(*e));
  }
  // Sorts by the later of the last edit and the last opening. Both are compared as text, which
  // matches time order only while the timestamps share one format and offset. The reference stays
  // valid because std::max returns one of the entry's own strings.
  auto key = [](const ProjectEntry& e) -> const std::string& {
    return std::max(e.updated_at, e.opened_at);
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const ProjectEntry& a, const ProjectEntry& b) { return key(a) > key(b); });
  return entries;
}

support::Result<OpenedProject> read_project(const fs::path& app_data_dir, std::string_view id,
                                            bool touch) {
  const fs::path root = MONTAVO_TRY(projects_root(app_data_dir));
  MONTAVO_TRY_VOID(check_id(id));
  const fs::path dir = root / std::string(id);
  auto document = read_document(dir);
  if (!document) return support::error("This project can't be read");
  if (touch) {
    // value_or evaluates its argument even when a card exists, and that argument reads the
    // document, so this has to come before the move in the return below.
    StoredMeta card = read_meta(dir).value_or(meta_from_project(document->first));
    // Leaves updated_at alone, so opening lifts the project in the list without marking it as
    // edited. A card that cannot be written does not stop the opening.
    card.opened_at = support::time::now();
    (void)write_meta(dir, card);
  }
  return OpenedProject{std::move(document->first), document->second};
}

support::Result<ProjectEntry> write_project(const fs::path& app_data_dir, std::string_view id,
                                            Value document, const MetaUpdate& meta) {
  const fs::path root = MONTAVO_TRY(projects_root(app_data_dir));
  return write_in(root, id, std::move(document), meta);
}

// ---------------------------------------------------------------- operations

support::Result<void> rename_project(const fs::path& app_data_dir, std::string_view id,
                                     std::string_view name) {
  const fs::path root = MONTAVO_TRY(projects_root(app_data_dir));
  MONTAVO_TRY_VOID(check_id(id));
  const fs::path dir = root / std::string(id);
  // Changes the name in the current document and in the card. The previous copy keeps its old
  // name, and when the current document cannot be read only the card is renamed.
  if (auto document = read_json_object(dir / kDocument)) {
    set_name(*document, name);
    auto bytes = serialize_document(*document);
    if (!bytes) return std::move(bytes).take_error();
    MONTAVO_TRY_VOID(support::write_atomic(dir / kDocument, *bytes));
  }
  StoredMeta card = read_meta(dir).value_or(StoredMeta{});
  card.name = std::string(name);
  card.updated_at = support::time::now();
  return write_meta(dir, card);
}

// Copies recursively and merges into a folder that is already there. The first file that cannot be
// copied ends the work with an error, and what was copied before it stays in place.
support::Result<void> copy_dir(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return support::error(support::error_text(ec));
  fs::directory_iterator it(from, ec), end;
  if (ec) return support::error(support::error_text(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path source = it->path();
    const fs::path target = to / source.filename();
    std::error_code st_ec;
    // The type of the entry itself, not of a link's target. Otherwise a link to a folder would be
    // walked into, and one to a parent folder could recurse without end.
    const auto st = it->symlink_status(st_ec);
    if (st_ec) continue;
    if (fs::is_symlink(st)) {
      // The link itself, not what it points at.
      fs::remove(target, ec);
      // copy_symlink fails on an existing target, which is why the name was freed first.
      fs::copy_symlink(source, target, ec);
      if (ec)
        return support::error(
            support::fmt("Couldn't copy {}: {}", source, support::error_text(ec)));
    } else if (fs::is_directory(st)) {
      MONTAVO_TRY_VOID(copy_dir(source, target));
    } else if (fs::is_regular_file(st)) {
      fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
      if (ec)
        return support::error(
            support::fmt("Couldn't copy {}: {}", source, support::error_text(ec)));
    }
    // Sockets, pipes and devices are not project content; reading a pipe would block.
  }
  return {};
}

// Changes string values in place at any depth and leaves object keys alone. With /d/projects/A as
// the old prefix and /d/projects/B as the new one, "/d/projects/A/cover.jpg" becomes
// "/d/projects/B/cover.jpg". The test is plain text at the start of the string, not by path
// component, so strings that start otherwise stay as they are.
void rewrite_paths(Value& value, std::string_view old_prefix, std::string_view new_prefix) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (text.starts_with(old_prefix))
      text = std::string(new_prefix) + text.substr(old_prefix.size());
  } else if (value.is_array() || value.is_object()) {
    for (auto& element : value) rewrite_paths(element, old_prefix, new_prefix);
  }
}

support::Result<ProjectEntry> duplicate_project(const fs::path& app_data_dir, std::string_view id,
                                                std::string_view name) {
  const fs::path root = MONTAVO_TRY(projects_root(app_data_dir));
  MONTAVO_TRY_VOID(check_id(id));
  const fs::path source = root / std::string(id);
  // Read before the new folder is created, so an unreadable source leaves nothing behind. The
  // previous copy may stand in for a damaged current document.
  auto document = read_document(source);
  if (!document) return support::error("This project can't be read");
  const std::string new_id = support::uuid::new_v4();
  const fs::path target = root / new_id;
  MONTAVO_TRY_VOID(copy_dir(source, target));
  std::error_code ec;
  fs::remove(target / kPrevious, ec);
  Value& doc = document->first;
  // Paths into the source folder now point at the copied files; otherwise deleting the original
  // would break the duplicate.
  rewrite_paths(doc, support::path_text(source), support::path_text(target));
  set_name(doc, name);
  StoredMeta card = read_meta(source).value_or(meta_from_project(doc));
  // write_in() keeps the created_at and opened_at of a stored card. With the copied card removed,
  // the duplicate starts with the present time instead of the original's.
  fs::remove(target / kMeta, ec);
  MetaUpdate update{
      std::string(name), card.section_count, card.clip_count, card.combination_count, true,
      card.cover_source};
  return write_in(root, new_id, std::move(doc), update);
}

support::Result<void> delete_project(const fs::path& app_data_dir, std::string_view id,
                                     bool permanent) {
  const fs::path root = MONTAVO_TRY(projects_root(app_data_dir));
  MONTAVO_TRY_VOID(check_id(id));
  const fs::path dir = root / std::string(id);
  // Deleting a project that is already gone succeeds. A dangling link still counts as present and
  // is handled below.
  if (!exists_any(dir)) return {};
  if (permanent) {
    std::error_code ec;
    fs::remove_all(dir, ec);  // never follows links out of the folder
    if (ec)
      return support::error(
          support::fmt("Couldn't delete the project: {}", support::error_text(ec)));
    return {};
  }
  GFile* file = g_file_new_for_path(dir.c_str());
  GError* error = nullptr;
  const bool moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (!moved) {
    std::string reason = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return support::error(support::fmt("Couldn't move the project to the Trash: {}", reason));
  }
  return {};
}

// Only reads the source file. The new id per call means that importing one file twice gives two
// projects.
support::Result<ProjectEntry> import_in(const fs::path& root, const fs::path& file) {
  auto text = support::read_file(file);
  if (!text) return support::error(support::fmt("Couldn't read {}: {}", file, text.error()));
  if (!support::is_utf8(*text))
    return support::error(
        support::fmt("Couldn't read {}: {}", file, "stream did not contain valid UTF-8"));
  auto doc = support::json::parse(*text);
  // Asks only for a "sections" key, not for its type; a value that is not an array later counts as
  // zero sections.
  if (!doc || !doc->value.is_object() || !doc->value.contains("sections"))
    return support::error("It isn't a Montavo project, or it's damaged");
  Value document = std::move(doc->value);
  StoredMeta card = meta_from_project(document);
  // A blank name is replaced by the file's stem: "/x/Summer ad.vcproj" gives "Summer ad". It goes
  // into the document and the card, so the two agree.
  if (support::trim_white(card.name).empty()) {
    const auto filename = file.filename();
    card.name = (filename.empty() || filename == "." || filename == "..")
                    ? std::string()
                    : support::path_text(file.stem());
    set_name(document, card.name);
  }
  MetaUpdate update{card.name, card.section_count, card.clip_count, card.combination_count,
                    true,      std::nullopt};
  return write_in(root, support::uuid::new_v4(), std::move(document), update);
}

support::Result<ProjectEntry> import_project(const fs::path& app_data_dir, const fs::path& file) {
  const fs::path root = MONTAVO_TRY(projects_root(app_data_dir));
  return import_in(root, file);
}

support::Result<ProjectEntry> set_project_cover(const fs::path& app_data_dir, std::string_view id,
                                                std::string_view source) {
  const fs::path root = MONTAVO_TRY(projects_root(app_data_dir));
  MONTAVO_TRY_VOID(check_id(id));
  const fs::path dir = root / std::string(id);
  auto card = read_meta(dir);
  if (!card) return support::error("This project has no card yet");
  // Records the source only. updated_at is left alone, so choosing a cover does not move the
  // project up in the list.
  card->cover_source = std::string(source);
  MONTAVO_TRY_VOID(write_meta(dir, *card));
  auto result = entry(dir, id);
  if (!result) return support::error("The project vanished");
  return std::move(*result);
}

// ---------------------------------------------------------------- reopen marker, migration

support::Result<void> set_reopen_project(const fs::path& app_data_dir,
                                         const std::optional<std::string>& id) {
  const fs::path marker = app_data_dir / kReopen;
  // No id clears the marker. One that is already gone is fine, since the outcome of the removal is
  // ignored.
  if (!id) {
    std::error_code ec;
    fs::remove(marker, ec);
    return {};
  }
  MONTAVO_TRY_VOID(check_id(*id));
  return support::replace_file(marker, *id);
}

std::optional<std::string> take_reopen_project(const fs::path& app_data_dir) {
  const fs::path marker = app_data_dir / kReopen;
  auto text = support::read_file(marker);
  if (!text || !support::is_utf8(*text)) return std::nullopt;
  std::error_code ec;
  fs::remove(marker, ec);  // taken once, whatever it held
  std::string id(support::trim_white(*text));
  if (!check_id(id)) return std::nullopt;
  return id;
}

// Imports up to two older single files and moves them aside, so that a later run does not import
// them again. Only the id from the restore file is returned; the other import goes unreported.
support::Result<std::optional<std::string>> migrate_legacy_projects(const fs::path& app_data_dir) {
  const fs::path root = MONTAVO_TRY(projects_root(app_data_dir));
  const fs::path restore = app_data_dir / "update_restore.vcproj";
  const fs::path last = app_data_dir / "last_project.vcproj";
  const fs::path legacy = app_data_dir / "legacy";

  auto move_to_legacy = [&](const fs::path& file) {
    std::error_code ec;
    fs::create_directories(legacy, ec);
    fs::rename(file, legacy / file.filename(), ec);
  };

  std::optional<std::string> restored_id;
  auto restore_bytes = support::read_file(restore);
  if (exists_any(restore)) {
    if (auto imported = import_in(root, restore)) restored_id = imported->id;
    // Moved even when the import failed, so a damaged file is kept in the legacy folder and not
    // tried again on the next run.
    move_to_legacy(restore);
  }
  if (exists_any(last)) {
    auto last_bytes = support::read_file(last);
    // Byte-identical files are one project, and importing both would list it twice. If either
    // cannot be read they count as different.
    const bool same = restore_bytes && last_bytes && *restore_bytes == *last_bytes;
    if (!same) (void)import_in(root, last);
    move_to_legacy(last);
  }
  return restored_id;
}

// ---------------------------------------------------------------- commands

namespace {

template <class T>
Reply answer(support::Result<T> r) {
  if (!r) return std::move(r).take_error();
  return reply(*r);
}
Reply answer(support::Result<void> r) {
  if (!r) return std::move(r).take_error();
  return reply_null();
}

}  // namespace

void bind(CommandTable& table) {
  table.add("list_projects", Runs::main, [](const Invocation& inv) -> Reply {
    const fs::path data = MONTAVO_TRY(app_data(inv.app()));
    return answer(list_projects(data));
  });
  table.add("read_project", Runs::main, [](const Invocation& inv) -> Reply {
    auto id = inv.arg<std::string>("id");
    // A request without touch counts as an opening; a caller that only wants to look has to send
    // false.
    bool touch = inv.opt<bool>("touch").value_or(true);
    const fs::path data = MONTAVO_TRY(app_data(inv.app()));
    return answer(read_project(data, id, touch));
  });
  table.add("write_project", Runs::main, [](const Invocation& inv) -> Reply {
    auto id = inv.arg<std::string>("id");
    auto project = inv.arg<Value>("project");
    auto meta = inv.arg<MetaUpdate>("meta");
    const fs::path data = MONTAVO_TRY(app_data(inv.app()));
    return answer(write_project(data, id, std::move(project), meta));
  });
  table.add("set_project_cover", Runs::main, [](const Invocation& inv) -> Reply {
    auto id = inv.arg<std::string>("id");
    std::string source = inv.arg<support::json::PathText>("source");
    const fs::path data = MONTAVO_TRY(app_data(inv.app()));
    return answer(set_project_cover(data, id, source));
  });
  table.add("rename_project", Runs::main, [](const Invocation& inv) -> Reply {
    auto id = inv.arg<std::string>("id");
    auto name = inv.arg<std::string>("name");
    const fs::path data = MONTAVO_TRY(app_data(inv.app()));
    return answer(rename_project(data, id, name));
  });
  table.add("duplicate_project", Runs::main, [](const Invocation& inv) -> Reply {
    auto id = inv.arg<std::string>("id");
    auto name = inv.arg<std::string>("name");
    const fs::path data = MONTAVO_TRY(app_data(inv.app()));
    return answer(duplicate_project(data, id, name));
  });
  table.add("delete_project", Runs::main, [](const Invocation& inv) -> Reply {
    auto id = inv.arg<std::string>("id");
    auto permanent = inv.arg<bool>("permanent");
    const fs::path data = MONTAVO_TRY(app_data(inv.app()));
    return answer(delete_project(data, id, permanent));
  });
  table.add("import_project", Runs::main, [](const Invocation& inv) -> Reply {
    auto path = inv.arg<support::json::PathText>("path");
    const fs::path data = MONTAVO_TRY(app_data(inv.app()));
    return answer(import_project(data, fs::path(path)));
  });
  table.add("migrate_legacy_projects", Runs::main, [](const Invocation& inv) -> Reply {
    const fs::path data = MONTAVO_TRY(app_data(inv.app()));
    return answer(migrate_legacy_projects(data));
  });
  table.add("take_reopen_project", Runs::main, [](const Invocation& inv) -> Reply {
    auto data = inv.app().app_data_dir();
    // An unknown data folder answers like an absent marker, so the caller sees no project to
    // reopen instead of an error.
    if (!data) return reply_null();
    return reply(take_reopen_project(*data));
  });
  table.add("set_reopen_project", Runs::main, [](const Invocation& inv) -> Reply {
    // Leaving the id out clears the marker, through the empty optional.
    auto id = inv.opt<std::string>("id");
    auto data = inv.app().app_data_dir();
    if (!data) return std::move(data).take_error();  // the resolver's text alone
    return answer(set_reopen_project(*data, id));
  });
}

}  // namespace commands::projects
