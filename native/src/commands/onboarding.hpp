#pragma once
// First-run flags of the page (onboarding.json), the demo clips that come with
// the application, the older autosave path and the scratch output folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/table.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace commands::onboarding {

namespace fs = std::filesystem;

// Stored and returned as given; the native side never interprets the flags.
struct OnboardingState {
  bool demo_loaded = false;
  bool demo_generated = false;
  bool own_project_started = false;
  bool add_section_tooltip_shown = false;
  bool rate_prompt_shown = false;
  std::optional<std::string> rate_prompt_next_at;
  std::optional<std::string> path;
  bool tour_hidden = false;
  bool own_generated = false;
  bool operator==(const OnboardingState&) const = default;
};
MONTAVO_RECORD(OnboardingState, (demo_loaded, defaulted), (demo_generated, defaulted),
               (own_project_started, defaulted), (add_section_tooltip_shown, defaulted),
               (rate_prompt_shown, defaulted), (rate_prompt_next_at, optional), (path, optional),
               (tour_hidden, defaulted), (own_generated, defaulted))

// <app data>/onboarding.json
fs::path onboarding_path(const fs::path& app_data_dir);

// Defaults whenever the file is missing, unreadable or not exactly one record.
OnboardingState read_onboarding_state(const fs::path& app_data_dir);
support::Result<void> save_onboarding_state(const fs::path& app_data_dir,
                                            const OnboardingState& state);

// <resources>/demo when something exists there, else the folder the build made
// the clips in. Never fails; the path need not exist. Any thread.
fs::path resolve_demo_dir(const fs::path& resource_dir);
fs::path resolve_demo_dir(const AppHandle& app);

// A clip of the demo folder by its plain file name: names that are absolute,
// hold a separator or ".." are refused, so nothing outside the folder is named.
support::Result<std::string> demo_clip_path(const fs::path& demo_dir, std::string_view filename);

support::Result<std::string> autosave_path(const fs::path& app_data_dir);

// <temp>/montavo_demo_output, private to the user (0700); refused when it is a
// symbolic link, not a folder, or another user's.
support::Result<std::string> temp_output_dir(const fs::path& temp_dir);
// The same path, neither made nor checked.
fs::path temp_output_path(const fs::path& temp_dir);
// Whether `path` is that folder however it is spelled (a trailing separator,
// "." and "..", links), both resolved as far as they exist. The page cannot
// follow links, so it asks here (command is_temp_output_dir). Any thread.
bool is_temp_output_dir(const fs::path& temp_dir, const fs::path& path);

void bind(CommandTable& table);

}  // namespace commands::onboarding
