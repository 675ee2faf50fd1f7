/*
 * Asks the service for the latest release, manages one snapshot file in the app data folder, and
 * binds both as commands. The snapshot functions start from snapshot_path, which also creates the
 * folder, so even asking whether a snapshot is pending can create it. The release check makes a
 * network request and runs as a task; the other commands run on the calling thread. Nothing is
 * remembered between calls: a pending snapshot is looked up on disk each time.
 */
#include "commands/update.hpp"

#include <cctype>
#include <system_error>

#include "commands/table.hpp"
#include "lib/config.hpp"
#include "server.hpp"
#include "support/semver.hpp"
#include "support/text.hpp"

namespace commands::update {

support::Result<std::optional<StoreUpdate>> check_store_update(std::string_view origin,
                                                               std::string_view current_version) {
  auto reply = server::get_json<LatestReply>(origin, "/api/app/latest", {{"platform", "windows"}});
  if (!reply) return std::move(reply).take_error();
  if (!reply->version) return std::optional<StoreUpdate>();
  auto offered = support::semver::parse(*reply->version);
  auto current = support::semver::parse(current_version);
  // Both versions must parse and the offer must be strictly higher. Against 1.9.0, an offer of
  // 1.9.0 gives no update and 1.10.0 gives one, since the parts compare as numbers and not as
  // text.
  if (!offered || !current || *offered <= *current) return std::optional<StoreUpdate>();

  std::string url;
  // The prefix test is case-sensitive; a missing address or one with another scheme falls back to
  // the store page, made of the configured prefix and the product id in lower case.
  if (reply->url && reply->url->starts_with("https://")) {
    url = *reply->url;
  } else {
    url = std::string(lib::config::store_page_prefix());
    for (char c : lib::config::store_product_id())
      url += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return std::optional<StoreUpdate>(
      StoreUpdate{offered->to_string(), std::string(current_version), std::move(url)});
}

support::Result<std::filesystem::path> snapshot_path(const DataDir& app_data_dir) {
  if (!app_data_dir)
    return support::error(support::fmt("Failed to resolve app data dir: {}", app_data_dir.error()));
  std::error_code ec;
  std::filesystem::create_directories(*app_data_dir, ec);
  if (ec)
    return support::error(
        support::fmt("Failed to create app data dir: {}", support::error_text(ec)));
  return *app_data_dir / "update_restore.vcproj";
}

std::optional<std::filesystem::path> pending_snapshot(const DataDir& app_data_dir) {
  auto path = snapshot_path(app_data_dir);
  // An unresolved or uncreatable folder reads as no snapshot here, whereas clear_snapshot passes
  // the same error on.
  if (!path) return std::nullopt;
  std::error_code ec;
  // Links are followed, so one whose target is gone counts as no snapshot. Whatever exists at the
  // path counts, a folder included.
  auto st = std::filesystem::status(*path, ec);
  if (ec || !std::filesystem::exists(st)) return std::nullopt;
  return *path;
}

support::Result<void> clear_snapshot(const DataDir& app_data_dir) {
  auto path = MONTAVO_TRY(snapshot_path(app_data_dir));
  std::error_code ec;
  std::filesystem::remove(path, ec);  // false without error when missing
  if (ec)
    return support::error(
        support::fmt("Failed to remove update snapshot: {}", support::error_text(ec)));
  return {};
}

void bind(CommandTable& table) {
  table.add("updater_mode", Runs::main,
            [](const Invocation&) -> Reply { return reply(std::string(mode)); });
  table.add("check_store_update", Runs::task, [](const Invocation&) -> Reply {
    auto update =
        check_store_update(lib::config::service_origin(), lib::config::app().identity.version);
    // Being up to date is a success with an empty optional; a failed request is what becomes an
    // error reply.
    if (!update) return std::move(update).take_error();
    return reply(*update);
  });
  table.add("open_store_page", Runs::main, [](const Invocation&) -> Reply {
    return support::error(std::string(store_only_message));
  });
  table.add("get_update_snapshot_path", Runs::main, [](const Invocation& inv) -> Reply {
    auto path = snapshot_path(inv.app().app_data_dir());
    if (!path) return std::move(path).take_error();
    return reply(path->string());
  });
  table.add("pending_update_snapshot", Runs::main, [](const Invocation& inv) -> Reply {
    auto path = pending_snapshot(inv.app().app_data_dir());
    return reply(path ? std::optional<std::string>(path->string()) : std::nullopt);
  });
  table.add("clear_update_snapshot", Runs::main, [](const Invocation& inv) -> Reply {
    auto done = clear_snapshot(inv.app().app_data_dir());
    if (!done) return std::move(done).take_error();
    return reply_null();
  });
}

}  // namespace commands::update
