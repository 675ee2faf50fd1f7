#include "agent/folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "commands/onboarding.hpp"
#include "commands/table.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace agent {

namespace fs = std::filesystem;

namespace {

// Links followed for a new path before its chain counts as a loop.
constexpr int kMaxLinks = 40;

bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::optional<fs::path> resolve(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// One of the app's own folders in the shared temp folder, as its canonical
// path: only while it is a real folder of this user's, not a link another
// local user put there.
std::optional<fs::path> own_folder(const fs::path& folder) {
  if (!support::paths::check_private_dir(folder)) return std::nullopt;
  return resolve(folder);
}

// The roots a path may lie in, resolved once per check.
struct Roots {
  std::vector<fs::path> resolved;
  std::optional<fs::path> data;
  bool existing = true;

  bool admit(const fs::path& p) const {
    // New files never go into the application's own folder.
    if (!existing && data && inside(p, *data)) return false;
    return std::any_of(resolved.begin(), resolved.end(),
                       [&](const fs::path& r) { return inside(p, r); });
  }
};

support::Result<Roots> roots_of(commands::AppHandle& app, bool existing) {
  auto settings = load_settings(app);
  if (!settings)
    return support::error(
        "The agent's folder settings can't be read. Choose the folders again in Montavo.");
  Roots out;
  out.existing = existing;
  if (auto d = app.app_data_dir()) out.data = resolve(*d);
  std::vector<fs::path> roots;
  for (const auto& f : settings->allowed_folders) roots.emplace_back(f);
  if (settings->allowed_folders.empty())
    if (auto home = support::paths::home_dir()) roots.push_back(*home);
  if (existing) {
    if (out.data) roots.push_back(*out.data);
    roots.push_back(commands::onboarding::resolve_demo_dir(app));
  }
  for (const auto& root : roots) {
    if (root.empty()) continue;
    if (auto r = resolve(root)) out.resolved.push_back(std::move(*r));
  }
  return out;
}

support::Error outside_text(const std::string& input) {
  return support::error(
      support::fmt("{} is outside the folders Montavo lets the agent use.", input));
}

// check_path; with `missing_ok` a path that does not exist is admitted (as
// written) when its nearest existing ancestor is.
support::Result<fs::path> check(commands::AppHandle& app, std::string_view text, bool existing,
                                bool missing_ok) {
  const std::string input(text);
  // The system would end the path at the NUL and act on another file.
  if (input.find('\0') != std::string::npos)
    return support::error(support::fmt("Use a path without NUL characters: {}", input));
  const fs::path path(input);
  if (!path.is_absolute()) return support::error(support::fmt("Use an absolute path: {}", input));

  const Roots roots = MONTAVO_TRY(roots_of(app, existing));
  const auto outside = outside_text(input);
  auto admitted = [&](const fs::path& p) { return roots.admit(p); };
  // A path that does not resolve is judged by its nearest existing ancestor
  // first, so that outside the folders "missing" and "present" read the same.
  auto refused = [&](std::string missing, const fs::path& judged) -> support::Result<fs::path> {
    for (fs::path p = judged;; p = p.parent_path()) {
      if (auto c = resolve(p)) {
        if (!admitted(*c)) return outside;
        if (missing_ok) return path;
        return support::error(std::move(missing));
      }
      if (p == p.parent_path()) return outside;
    }
  };

  if (auto c = resolve(path)) return admitted(*c) ? support::Result<fs::path>(*c) : outside;
  if (existing) return refused(support::fmt("No such file: {}", input), path);
  const fs::path name = path.filename();
  if (!path.has_parent_path() || name.empty() || name == "." || name == ".." ||
      path.parent_path() == path)
    return refused(support::fmt("No such folder: {}", input), path);
  auto parent = resolve(path.parent_path());
  if (!parent)
    return refused(support::fmt("No such folder: {}", support::path_text(path.parent_path())),
                   path);
  // A link left dangling would be written through to wherever its chain ends.
  fs::path resolved = *parent / name;
  // A loop is told apart from an outside path only when every link of it is inside.
  bool all_inside = true;
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(resolved, ec))) break;
    all_inside = all_inside && admitted(resolved);
    if (hops == kMaxLinks) {
      if (!all_inside) return outside;
      return support::error(support::fmt("{}: {}", input, support::errno_text(ELOOP)));
    }
    fs::path to = fs::read_symlink(resolved, ec);
    if (ec) return support::error(support::fmt("No such file: {}", input));
    const fs::path next = to.is_absolute() ? to : resolved.parent_path() / to;
    const fs::path leaf = next.filename();
    auto dir = resolve(next.parent_path());
    if (!dir || leaf.empty() || leaf == "." || leaf == "..")
      return refused(support::fmt("No such folder: {}", input), next);
    resolved = *dir / leaf;
  }
  return admitted(resolved) ? support::Result<fs::path>(resolved) : outside;
}

}  // namespace

support::Result<fs::path> check_path(commands::AppHandle& app, std::string_view text,
                                     bool existing) {
  return check(app, text, existing, false);
}

support::Result<void> check_named_path(commands::AppHandle& app, std::string_view text,
                                       bool existing) {
  MONTAVO_TRY(check(app, text, existing, true));
  return {};
}

support::Result<void> check_opened(commands::AppHandle& app, std::string_view text,
                                   const fs::path& opened) {
  const Roots roots = MONTAVO_TRY(roots_of(app, true));
  // The kernel's name is canonical already: resolving it again could be led
  // elsewhere by a link made since.
  if (!roots.admit(opened)) return outside_text(std::string(text));
  return {};
}

support::Result<AgentInfo> set_agent_folders(commands::AppHandle& app,
                                             const std::vector<std::string>& folders) {
  std::vector<std::string> kept;
  for (const auto& f : folders) {
    std::error_code ec;
    fs::path p(f);
    if (!p.is_absolute() || !fs::is_directory(p, ec))
      return support::error(support::fmt("Not a folder: {}", f));
    if (std::find(kept.begin(), kept.end(), f) == kept.end()) kept.push_back(f);
  }
  MONTAVO_TRY_VOID(update_settings(
      app,
      [&](AgentSettings& s) {
        s.allowed_folders = kept;
        return true;
      },
      Damaged::replace));
  return agent_info(app);
}

bool window_thumbnail(std::string_view text, const fs::path& folder) {
  const fs::path path{std::string(text)};
  const fs::path name = path.filename();
  if (!path.is_absolute() || text.find('\0') != std::string_view::npos || name.empty() ||
      name == "." || name == "..")
    return false;
  const auto found = support::paths::check_private_dir(folder);
  if (found.fault == support::paths::PrivateDirFault::system && found.error == ENOENT)
    // Emptied by a restart, or no thumbnail made yet.
    return path.parent_path() == folder;
  const auto dir = own_folder(folder);
  if (!dir || resolve(path.parent_path()) != *dir) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

bool demo_renders_folder(std::string_view text) {
  const fs::path temp = support::paths::temp_dir();
  return text.find('\0') == std::string_view::npos &&
         own_folder(commands::onboarding::temp_output_path(temp)) &&
         commands::onboarding::is_temp_output_dir(temp, fs::path(std::string(text)));
}

}  // namespace agent
