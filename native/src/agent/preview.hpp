#pragma once
// Single-combination preview renders for the assistant: one planned video of
// the open project, rendered by the ordinary render driver into a private
// temporary folder; previews older than an hour are cleared by the next one.
#include <chrono>
#include <filesystem>
#include <string>

#include "support/result.hpp"
#include "types/render_job.hpp"

namespace commands {
class AppHandle;
class CommandTable;
}  // namespace commands

namespace agent::preview {

inline constexpr std::chrono::seconds kMaxAge{3600};

// "montavo_agent_previews" in the system temp folder.
std::filesystem::path previews_dir();

// Removes the preview folders in previews_dir() modified more than an hour ago.
// Never fails; plain files, links and unreadable entries stay, and nothing is
// followed out of the folder (which itself must be this user's real folder).
void clean_old();
// The same for `folder` at the time `now`.
void clean_old(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

// Renders the one combination of `config` into a new folder of previews_dir()
// as "preview_{index}.mp4" without a cover and without window events, and
// answers the video's path. Errors: "A preview renders exactly one
// combination.", the previews folder's fault, run_generation's text, the
// first render error, "The preview didn't render.".
support::Result<std::string> render_preview(commands::AppHandle& app, types::GenerateConfig config);

// render_preview {config}
void bind(commands::CommandTable& table);

}  // namespace agent::preview
