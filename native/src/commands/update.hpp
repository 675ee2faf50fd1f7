#pragma once
// The native side of updates: which update path this build takes, the store
// path's latest-version check, and the update snapshot file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"

namespace commands {
class CommandTable;
}

namespace commands::update {

// The window takes the self-update path for every answer but "off" and "store".
inline constexpr std::string_view mode = "mac";

struct LatestReply {
  std::optional<std::string> version;
  std::optional<std::string> url;
};
MONTAVO_RECORD(LatestReply, (version, optional), (url, optional))

struct StoreUpdate {
  std::string version;  // canonical semantic-version text
  std::string current_version;
  std::string url;
};
MONTAVO_RECORD(StoreUpdate, (version, required), (current_version, required), (url, required))

// GET <origin>/api/app/latest?platform=windows; nullopt unless the answer is a
// valid semantic version strictly above `current_version`.
support::Result<std::optional<StoreUpdate>> check_store_update(std::string_view origin,
                                                               std::string_view current_version);

inline constexpr std::string_view store_only_message = "The Microsoft Store is Windows only";

// <app data>/update_restore.vcproj, the folder created first. `app_data_dir`
// is the path resolver's answer.
using DataDir = support::Result<std::filesystem::path>;
support::Result<std::filesystem::path> snapshot_path(const DataDir& app_data_dir);
// The path when the file exists, else nullopt.
std::optional<std::filesystem::path> pending_snapshot(const DataDir& app_data_dir);
// A missing file counts as removed.
support::Result<void> clear_snapshot(const DataDir& app_data_dir);

// updater_mode, check_store_update, open_store_page, get_update_snapshot_path,
// pending_update_snapshot, clear_update_snapshot
void bind(CommandTable& table);

}  // namespace commands::update
