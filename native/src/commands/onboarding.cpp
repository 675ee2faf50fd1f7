/*
 * Serves the page's first-run state, the demo clips, the autosave path and the scratch output
 * folder. Plain functions take the folders as parameters, and bind() wraps them as commands that
 * look the folders up through the app handle or the platform. Reading the state falls back to
 * defaults, while saving it reports an error text. An empty path stands for an unknown data or
 * resource folder.
 */
#include "commands/onboarding.hpp"

#include <system_error>

#include "support/atomic_file.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

#ifndef MONTAVO_DEMO_DEV_DIR
#define MONTAVO_DEMO_DEV_DIR "demo"
#endif

namespace commands::onboarding {

namespace {

constexpr std::string_view kNoDataDir = "the application data folder is not known";

support::Result<void> create_data_dir(const fs::path& app_data_dir) {
  // An empty path means the folder is unknown; joined with a file name it would point into the
  // working directory.
  if (app_data_dir.empty())
    return support::error(support::fmt("Failed to create app data dir: {}", kNoDataDir));
  std::error_code ec;
  fs::create_directories(app_data_dir, ec);
  if (ec)
    return support::error(
        support::fmt("Failed to create app data dir: {}", support::error_text(ec)));
  return {};
}

}  // namespace

fs::path onboarding_path(const fs::path& app_data_dir) { return app_data_dir / "onboarding.json"; }

OnboardingState read_onboarding_state(const fs::path& app_data_dir) {
  // An unknown folder, a missing file and bad JSON all end in the same default state, so callers
  // cannot tell a first run from a damaged file.
  if (app_data_dir.empty()) return {};
  auto text = support::read_file(onboarding_path(app_data_dir));
  if (!text) return {};
  auto state = support::json::read_text<OnboardingState>(*text);
  if (!state) return {};
  return *state;
}

support::Result<void> save_onboarding_state(const fs::path& app_data_dir,
                                            const OnboardingState& state) {
  // The folder has to exist before replace_file() can put a new file into it.
  MONTAVO_TRY_VOID(create_data_dir(app_data_dir));
  auto written =
      support::replace_file(onboarding_path(app_data_dir), support::json::write_pretty(state));
  if (!written)
    return support::error(support::fmt("Failed to write onboarding state: {}", written.error()));
  return {};
}

fs::path resolve_demo_dir(const fs::path& resource_dir) {
  if (!resource_dir.empty()) {
    fs::path demo = resource_dir / "demo";
    std::error_code ec;
    // With the error_code overload a failed check counts as absent and falls through to the
    // build-time folder instead of throwing.
    if (fs::exists(demo, ec)) return demo;
  }
  return fs::path(MONTAVO_DEMO_DEV_DIR);
}

fs::path resolve_demo_dir(const AppHandle& app) {
  auto resources = app.resource_dir();
  // An unknown resource folder becomes an empty path, which the overload above skips.
  return resolve_demo_dir(resources ? *resources : fs::path());
}

support::Result<std::string> demo_clip_path(const fs::path& demo_dir, std::string_view filename) {
  // Joined before the checks because the message quotes it; a refused name and a missing clip give
  // the same text.
  const fs::path joined = demo_dir / fs::path(std::string(filename));
  auto not_found = [&] {
    return support::error(support::fmt("Demo clip not found: {}", support::path_text(joined)));
  };
  // Only a plain name inside the folder: joining an absolute name would replace
  // the folder, and separators or ".." would climb out of it.
  if (filename.empty() || filename == "." || filename.find('/') != std::string_view::npos ||
      filename.find("..") != std::string_view::npos ||
      filename.find('\0') != std::string_view::npos)
    return not_found();
  std::error_code ec;
  if (!fs::exists(joined, ec)) return not_found();
  return support::path_text(joined);
}

support::Result<std::string> autosave_path(const fs::path& app_data_dir) {
  if (app_data_dir.empty())
    return support::error(support::fmt("Failed to resolve app data dir: {}", kNoDataDir));
  // Makes the folder but not the file, so the caller can write to the returned path at once.
  MONTAVO_TRY_VOID(create_data_dir(app_data_dir));
  return support::path_text(app_data_dir / "last_project.vcproj");
}

fs::path temp_output_path(const fs::path& temp_dir) { return temp_dir / "montavo_demo_output"; }

namespace {

// Links, "." and ".." resolved as far as the path exists, the rest as written;
// "dir/" and "dir" are one folder.
fs::path resolved_folder(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  // Falls back to a purely textual clean-up when the file system gives no answer.
  if (ec) out = path.lexically_normal();
  // A trailing separator leaves an empty filename: "/tmp/x/" becomes "/tmp/x". The
  // has_relative_path() test keeps the root "/" as it is.
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

}  // namespace

bool is_temp_output_dir(const fs::path& temp_dir, const fs::path& path) {
  return !path.empty() && resolved_folder(path) == resolved_folder(temp_output_path(temp_dir));
}

support::Result<std::string> temp_output_dir(const fs::path& temp_dir) {
  const fs::path dir = temp_output_path(temp_dir);
  auto failed = [](std::string reason) {
    return support::error(support::fmt("Failed to create temp dir: {}", reason));
  };
  std::error_code ec;
  // Creates the parent with ordinary rights. The output folder itself is left to
  // make_private_dir(), because creating it here would give it ordinary rights as well.
  fs::create_directories(temp_dir, ec);
  if (ec) return failed(support::error_text(ec));
  const auto made = support::paths::make_private_dir(dir);
  if (!made) return failed(support::paths::private_dir_fault_text(made, dir));
  return support::path_text(dir);
}

void bind(CommandTable& table) {
  table.add("read_onboarding_state", Runs::main, [](const Invocation& inv) -> Reply {
    auto data = inv.app().app_data_dir();
    // An unknown data folder answers defaults here, while the save command below reports it as an
    // error.
    return reply(data ? read_onboarding_state(*data) : OnboardingState{});
  });
  table.add("save_onboarding_state", Runs::main, [](const Invocation& inv) -> Reply {
    auto state = inv.arg<OnboardingState>("state");
    auto data = inv.app().app_data_dir();
    if (!data)
      return support::error(support::fmt("Failed to create app data dir: {}", data.error()));
    auto saved = save_onboarding_state(*data, state);
    if (!saved) return std::move(saved).take_error();
    return reply_null();
  });
  table.add("get_demo_dir", Runs::main, [](const Invocation& inv) {
    return reply(support::path_text(resolve_demo_dir(inv.app())));
  });
  table.add("get_demo_clip_path", Runs::main, [](const Invocation& inv) -> Reply {
    auto filename = inv.arg<support::json::PathText>("filename");
    auto path = demo_clip_path(resolve_demo_dir(inv.app()), filename);
    if (!path) return std::move(path).take_error();
    return reply(*path);
  });
  table.add("get_autosave_path", Runs::main, [](const Invocation& inv) -> Reply {
    auto data = inv.app().app_data_dir();
    if (!data)
      return support::error(support::fmt("Failed to resolve app data dir: {}", data.error()));
    auto path = autosave_path(*data);
    if (!path) return std::move(path).take_error();
    return reply(*path);
  });
  table.add("get_temp_output_dir", Runs::main, [](const Invocation&) -> Reply {
    // Uses the same temp_dir() as is_temp_output_dir below; the comparison there holds only if
    // both start from one base.
    auto dir = temp_output_dir(support::paths::temp_dir());
    if (!dir) return std::move(dir).take_error();
    return reply(*dir);
  });
  table.add("is_temp_output_dir", Runs::main, [](const Invocation& inv) -> Reply {
    auto path = inv.arg<support::json::PathText>("path");
    return reply(is_temp_output_dir(support::paths::temp_dir(), fs::path(std::string(path))));
  });
}

}  // namespace commands::onboarding
