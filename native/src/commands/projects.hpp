#pragma once
// The project library: one folder per project under <app data>/projects, each
// holding project.vcproj, its previous copy, the card meta.json, cover.jpg and
// the recordings folder. Every function takes the application data folder (or
// the projects root) so that tests run against temporary folders.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/table.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace commands::projects {

namespace fs = std::filesystem;
using support::json::Value;

// The card of a project (meta.json): every key optional on reading.
struct StoredMeta {
  std::string name;
  std::string created_at;
  std::string updated_at;
  std::string opened_at;
  std::uint32_t section_count = 0;
  std::uint32_t clip_count = 0;
  std::uint64_t combination_count = 0;
  std::optional<std::string> cover_source;
};
MONTAVO_RECORD(StoredMeta, (name, defaulted), (created_at, defaulted), (updated_at, defaulted),
               (opened_at, defaulted), (section_count, defaulted), (clip_count, defaulted),
               (combination_count, defaulted), (cover_source, optional))

// What the page knows of the project when it saves it.
struct MetaUpdate {
  std::string name;
  std::uint32_t section_count = 0;
  std::uint32_t clip_count = 0;
  std::uint64_t combination_count = 0;
  bool edited = false;
  std::optional<std::string> cover_source;
};
MONTAVO_RECORD(MetaUpdate, (name, required), (section_count, required), (clip_count, required),
               (combination_count, required), (edited, required), (cover_source, optional))

// One project as the projects screen lists it (a flat object).
struct ProjectEntry {
  std::string id;
  std::string dir;
  std::string name;
  std::string created_at;
  std::string updated_at;
  std::string opened_at;
  std::uint32_t section_count = 0;
  std::uint32_t clip_count = 0;
  std::uint64_t combination_count = 0;
  std::optional<std::string> cover_source;
  std::optional<std::string> cover;
  bool unreadable = false;
};
MONTAVO_RECORD(ProjectEntry, (id, required), (dir, required), (name, defaulted),
               (created_at, defaulted), (updated_at, defaulted), (opened_at, defaulted),
               (section_count, defaulted), (clip_count, defaulted), (combination_count, defaulted),
               (cover_source, optional), (cover, optional), (unreadable, defaulted))

struct OpenedProject {
  Value project;
  bool restored = false;
};
MONTAVO_RECORD(OpenedProject, (project, required), (restored, required))

// ---------------------------------------------------------------- storage

// <app data>/projects, created with missing parents on every call. Safe to call
// from any thread (voice recordings are stored under a project's folder).
support::Result<fs::path> projects_root(const fs::path& app_data_dir);
support::Result<fs::path> projects_root(const AppHandle& app);

// The application data folder, or "No app data folder: {}" when there is none.
support::Result<fs::path> app_data(const AppHandle& app);

// The JSON object held by a file; none when missing, unreadable, malformed or
// not an object.
std::optional<Value> read_json_object(const fs::path& path);

// The file's modification time as a timestamp; now when it cannot be read.
std::string modified_rfc3339(const fs::path& path);

std::optional<StoredMeta> read_meta(const fs::path& project_dir);
support::Result<void> write_meta(const fs::path& project_dir, const StoredMeta& meta);
StoredMeta meta_from_project(const Value& document);

// The stored document form: sorted keys, two-space indent, no final newline.
support::Result<std::string> serialize_document(const Value& document);

// The entry of a project folder; none when it holds neither project file.
std::optional<ProjectEntry> entry(const fs::path& project_dir, std::string_view id);

support::Result<ProjectEntry> write_in(const fs::path& root, std::string_view id, Value document,
                                       const MetaUpdate& meta);

// "Not a project id: {}" unless `id` is a UUID in one of the accepted forms.
support::Result<void> check_id(std::string_view id);

// ---------------------------------------------------------------- operations

// Copies a folder tree. Symbolic links are recreated as links, never followed,
// so a link cannot pull in anything outside the tree nor loop.
support::Result<void> copy_dir(const fs::path& from, const fs::path& to);
void rewrite_paths(Value& value, std::string_view old_prefix, std::string_view new_prefix);
support::Result<ProjectEntry> import_in(const fs::path& root, const fs::path& file);

// Command bodies, on an application data folder.
support::Result<std::vector<ProjectEntry>> list_projects(const fs::path& app_data_dir);
support::Result<OpenedProject> read_project(const fs::path& app_data_dir, std::string_view id,
                                            bool touch);
support::Result<ProjectEntry> write_project(const fs::path& app_data_dir, std::string_view id,
                                            Value document, const MetaUpdate& meta);
support::Result<void> rename_project(const fs::path& app_data_dir, std::string_view id,
                                     std::string_view name);
support::Result<ProjectEntry> duplicate_project(const fs::path& app_data_dir, std::string_view id,
                                                std::string_view name);
support::Result<void> delete_project(const fs::path& app_data_dir, std::string_view id,
                                     bool permanent);
support::Result<ProjectEntry> import_project(const fs::path& app_data_dir, const fs::path& file);
support::Result<ProjectEntry> set_project_cover(const fs::path& app_data_dir, std::string_view id,
                                                std::string_view source);
support::Result<void> set_reopen_project(const fs::path& app_data_dir,
                                         const std::optional<std::string>& id);
std::optional<std::string> take_reopen_project(const fs::path& app_data_dir);
support::Result<std::optional<std::string>> migrate_legacy_projects(const fs::path& app_data_dir);

void bind(CommandTable& table);

}  // namespace commands::projects
