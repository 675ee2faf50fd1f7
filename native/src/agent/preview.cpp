/*
 * Renders a single combination of a generation config into a new folder and answers the path of
 * the resulting file. A request first sweeps out preview folders past the age limit, then prepares
 * the shared parent folder, and only then redirects the config's output there and runs the batch
 * generator. No state is kept between calls except the folders on disk, so a finished preview
 * stays until a later sweep finds its folder too old.
 */
#include "agent/preview.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <system_error>

#include "commands/generate.hpp"
#include "commands/table.hpp"
#include "state.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/uuid.hpp"

namespace agent::preview {

namespace fs = std::filesystem;

namespace {

// The previews live under a fixed name in the shared temp folder, which another
// local user could have prepared: it must be this user's own real folder.
support::Result<void> prepare(const fs::path& dir) {
  auto failed = [](std::string why) {
    return support::error(support::fmt("Couldn't prepare the previews folder: {}", why));
  };
  const auto made = support::paths::make_private_dir(dir);
  if (!made) return failed(support::paths::private_dir_fault_text(made, dir));
  return {};
}

// Uses lstat, so a link placed at the path counts as a link and is refused even when it leads to a
// folder of this user. A missing path gives false too, which makes the sweep a no-op before the
// first preview.
bool own_real_folder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

fs::path previews_dir() { return support::paths::temp_dir() / "montavo_agent_previews"; }

void clean_old() { clean_old(previews_dir(), std::chrono::system_clock::now()); }

// Age is the folder's own modification time, which moves when entries are added or removed, not
// when a file inside is rewritten. A folder exactly kMaxAge old is still kept.
void clean_old(const fs::path& folder, std::chrono::system_clock::time_point now) {
  if (!own_real_folder(folder)) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path entry = it->path();
    struct stat st {};
    // Only real folders are previews; a link is never followed or removed.
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified > now) continue;
    if (now - modified > kMaxAge) {
      // A failed removal doesn't end the sweep; the folder is tried again next time.
      std::error_code ignored;
      fs::remove_all(entry, ignored);
    }
  }
}

support::Result<std::string> render_preview(commands::AppHandle& app,
                                            types::GenerateConfig config) {
  if (config.plan.size() != 1) return support::error("A preview renders exactly one combination.");
  clean_old();
  const fs::path previews = previews_dir();
  MONTAVO_TRY_VOID(prepare(previews));
  // Without its hyphens the id is 32 characters. A separate folder per render keeps previews with
  // the same file name apart.
  std::string id = support::uuid::new_v4();
  std::erase(id, '-');
  config.output_dir = support::path_text(previews / id);
  config.naming_pattern = "preview_{index}.mp4";
  config.thumbnail_path.reset();

  // A flag of its own: cancelling batch renders does not reach a preview.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const auto& st = app.state().get<state::AppState>();
  const fs::path ffmpeg = st.ffmpeg_path, ffprobe = st.ffprobe_path;
  auto done = MONTAVO_TRY(
      commands::generate::run_generation(ffmpeg, ffprobe, std::move(config), cancel, false, app));
  // A record wins even when errors were reported beside it.
  if (!done.records.empty()) return done.records.front().filepath;
  if (!done.errors.empty()) return support::error(done.errors.front());
  return support::error("The preview didn't render.");
}

void bind(commands::CommandTable& table) {
  table.add("render_preview", commands::Runs::task,
            [](const commands::Invocation& call) -> commands::Reply {
              auto config = call.arg<types::GenerateConfig>("config");
              auto path = render_preview(call.app(), std::move(config));
              if (!path) return std::move(path).take_error();
              return commands::reply(*path);
            });
}

}  // namespace agent::preview
