#pragma once
// Which files and folders an assistant may name: the folders the user allowed
// (the home folder when none), the application data folder and, for files that
// must exist, the demo folder; and the app's own folders in the shared temp
// folder that a project made here names (clip thumbnails, demo renders).
//
// Threads: every check reads agent.json afresh, takes no lock and changes
// nothing; any thread.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/mod.hpp"
#include "support/result.hpp"

namespace agent {

// The canonical absolute path, admitted only inside an allowed folder (the home
// folder when none), the application data folder (existing files only) or, for
// existing files, the demo folder. Errors name `path` as given.
support::Result<std::filesystem::path> check_path(commands::AppHandle& app, std::string_view path,
                                                  bool existing);
// A file or folder that a document names (it may be missing here): refused like
// check_path, except that a missing path inside the roots passes.
support::Result<void> check_named_path(commands::AppHandle& app, std::string_view path,
                                       bool existing = true);
// The file behind an open descriptor, named as the kernel names it (see
// support::opened_path), admitted like an existing file of check_path without
// being resolved again; the refusal names `path` as given.
support::Result<void> check_opened(commands::AppHandle& app, std::string_view path,
                                   const std::filesystem::path& opened);
support::Result<AgentInfo> set_agent_folders(commands::AppHandle& app,
                                             const std::vector<std::string>& folders);

// A clip thumbnail the window made in its thumbnail folder `folder`, or one it
// makes again there: a file of this user's right inside a real folder of this
// user's, or a missing file right inside `folder` while nothing at all is at
// `folder` (the window then makes the folder as its own). Thumbnails are only
// shown by the window, never read back. Anything else needs check_named_path.
bool window_thumbnail(std::string_view path, const std::filesystem::path& folder);

// The folder the window renders the demo into, by any spelling, while it is a
// real folder of this user's: a project begun from the demo keeps it as its
// output folder.
bool demo_renders_folder(std::string_view path);

}  // namespace agent
