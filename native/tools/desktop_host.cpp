// Test host of the desktop layer: the real window, webview, bridge and plug-ins
// with the embedded front end, plus a few commands the GUI tests drive. Built
// only in test builds.
//
//   desktop_host [--data-dir DIR] [--version V] [--update-endpoint URL
//                 --update-key KEY [--self-update]] [--automation]
//
// --self-update checks, installs over this executable and restarts it, with no
// page involved; a failure is written on standard error and ends with status 3.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "desktop/app.hpp"
#include "desktop/plugins.hpp"
#include "desktop/update.hpp"
#include "support/json.hpp"

namespace {

bool test_commands(desktop::App& app, std::string_view cmd, support::json::Document args,
                   desktop::Responder done) {
  if (cmd == "echo") {
    done(support::json::write_value(args.value));
  } else if (cmd == "fail") {
    done(support::error("it failed: on purpose"));
  } else if (cmd == "task_echo") {
    // Answers from another thread, as task commands do.
    std::thread([value = std::move(args.value), done] {
      done(support::json::write_value(support::json::Value{{"echo", value}, {"from", "worker"}}));
    }).detach();
  } else if (cmd == "emit_from_worker") {
    std::string event = args.value.value("event", "test-event");
    std::string payload = support::json::write_value(args.value.value("payload", support::json::Value()));
    done(std::string("null"));
    std::thread([&app, event, payload] { app.emit(event, payload); }).detach();
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  desktop::Config config;
  config.version = "0.13.2";
  std::string endpoint, key;
  bool self_update = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--data-dir") config.app_data_dir = next();
    else if (a == "--version") config.version = next();
    else if (a == "--update-endpoint") endpoint = next();
    else if (a == "--update-key") key = next();
    else if (a == "--self-update") self_update = true;
    else if (a == "--automation") config.automation = true;
  }
  desktop::App::Builder builder(config);
  builder.plugin(desktop::plugins::dialog())
      .plugin(desktop::plugins::opener())
      .plugin(desktop::plugins::fs())
      .plugin(desktop::plugins::updater(endpoint, key))
      .plugin(desktop::plugins::process())
      .invoke_handler(test_commands);
  if (self_update) {
    builder.setup([endpoint, key](desktop::App& app) -> support::Result<void> {
      std::thread([&app, endpoint, key] {
        auto fail = [&](const std::string& e) {
          std::fprintf(stderr, "update failed: %s\n", e.c_str());
          std::fflush(stderr);
          app.exit(3);
        };
        auto manifest = desktop::update::fetch_manifest(endpoint);
        if (!manifest) return fail(manifest.error());
        auto newer = desktop::update::newer_than(*manifest, app.config().version);
        if (!newer) return fail(newer.error());
        if (!*newer) return fail("no newer version");
        auto installed = desktop::update::install(**newer, key, app.executable(), {});
        if (!installed) return fail(installed.error());
        app.restart();
      }).detach();
      return {};
    });
  }
  return builder.run();
}
