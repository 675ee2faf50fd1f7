// Test host of the desktop layer: the real window, webview, bridge and plug-ins
// with the embedded front end, plus a few commands the GUI tests drive. Built
// only in test builds.
//
//   desktop_host [--data-dir DIR] [--version V] [--update-endpoint URL
//                 --update-key KEY [--self-update]] [--automation]
//
// --automation is read by the desktop layer itself.
//
// --self-update checks, installs over this executable and restarts it, with no
// page involved; a failure is written on standard error and ends with status 3.
// --exit-log FILE records the exit protocol: "ready" after setup, "requested
// <code|none>" per exit request (each is refused; a codeless one is answered by
// an exit with code 7 from another thread), "final" from the exit hook, and
// "close requested" per close of the window (the first one is held).
// --fail-setup makes the setup step fail.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/table.hpp"
#include "desktop/app.hpp"
#include "desktop/plugins.hpp"
#include "desktop/update.hpp"
#include "support/json.hpp"

namespace {

// What became of the events of "deliver_from_worker", in the order they were
// handed over: null while nothing, else "dropped" or "unreachable: <why>".
struct Deliveries {
  std::mutex mutex;
  support::json::Value outcomes = support::json::Value::array();
  std::vector<std::shared_ptr<commands::Delivery>> kept;
};
Deliveries& deliveries() {
  static Deliveries d;
  return d;
}

class Recorded final : public commands::Delivery {
 public:
  explicit Recorded(std::size_t index) : index_(index) {}
  void dropped() override { note("dropped"); }
  void unreachable(std::string why) override { note("unreachable: " + why); }

 private:
  void note(std::string what) {
    std::lock_guard lock(deliveries().mutex);
    deliveries().outcomes[index_] = std::move(what);
  }
  std::size_t index_;
};

// The program's command table and, beside it, commands only the tests call.
const commands::CommandTable& host_table() {
  static const commands::CommandTable table = [] {
    commands::CommandTable t;
    commands::bind_all(t);
    t.add("echo", commands::Runs::main, [](const commands::Invocation& in) -> commands::Reply {
      return support::json::write_value(in.args());
    });
    t.add("fail", commands::Runs::main, [](const commands::Invocation&) -> commands::Reply {
      return support::error("it failed: on purpose");
    });
    t.add("task_echo", commands::Runs::task, [](const commands::Invocation& in) -> commands::Reply {
      return support::json::write_value(
          support::json::Value{{"echo", in.args()}, {"from", "worker"}});
    });
    // Emits from the worker that runs the task, then answers.
    t.add("emit_from_worker", commands::Runs::task,
          [](const commands::Invocation& in) -> commands::Reply {
            in.app().emit(in.arg<std::string>("event"), support::json::write_value(in.args().value(
                                                            "payload", support::json::Value())));
            return commands::reply_null();
          });
    // Hands each of `payloads` over with deliver, in order, from the worker;
    // with `keep` false the sender stops waiting at once.
    t.add("deliver_from_worker", commands::Runs::task,
          [](const commands::Invocation& in) -> commands::Reply {
            const auto event = in.arg<std::string>("event");
            const auto payloads = in.arg<support::json::Value>("payloads");
            const bool keep = in.opt<bool>("keep").value_or(true);
            for (const auto& payload : payloads) {
              std::shared_ptr<Recorded> delivery;
              {
                std::lock_guard lock(deliveries().mutex);
                delivery = std::make_shared<Recorded>(deliveries().outcomes.size());
                deliveries().outcomes.push_back(nullptr);
                if (keep) deliveries().kept.push_back(delivery);
              }
              auto r = in.app().deliver(event, support::json::write_value(payload), delivery);
              if (!r) return support::error(r.error());
            }
            return commands::reply_null();
          });
    t.add("delivery_outcomes", commands::Runs::main,
          [](const commands::Invocation&) -> commands::Reply {
            std::lock_guard lock(deliveries().mutex);
            return support::json::write_value(deliveries().outcomes);
          });
    return t;
  }();
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  desktop::Config config;
  config.version = "0.13.2";
  std::string endpoint, key;
  bool self_update = false, fail_setup = false;
  std::string exit_log;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--data-dir")
      config.app_data_dir = next();
    else if (a == "--version")
      config.version = next();
    else if (a == "--update-endpoint")
      endpoint = next();
    else if (a == "--update-key")
      key = next();
    else if (a == "--self-update")
      self_update = true;
    else if (a == "--exit-log")
      exit_log = next();
    else if (a == "--fail-setup")
      fail_setup = true;
  }
  desktop::App::Builder builder(config);
  builder.plugin(desktop::plugins::dialog())
      .plugin(desktop::plugins::opener())
      .plugin(desktop::plugins::fs())
      .plugin(desktop::plugins::updater(endpoint, key))
      .plugin(desktop::plugins::process())
      .invoke_handler(desktop::command_table_handler(host_table()));
  auto note = [exit_log](const std::string& line) {
    if (FILE* f = std::fopen(exit_log.c_str(), "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  };
  if (!exit_log.empty()) {
    builder.setup([note](desktop::App&) -> support::Result<void> {
      note("ready");
      return {};
    });
    builder.on_exit_requested([note](desktop::App& app, desktop::ExitRequest& request) {
      note(request.code ? "requested " + std::to_string(*request.code) : "requested none");
      request.prevent();
      if (!request.code) std::thread([&app] { app.exit(7); }).detach();
    });
    builder.on_exit([note](desktop::App&) { note("final"); });
    // The first close of the window is held, later ones pass.
    builder.on_window_event(
        [note, held = false](desktop::App&, desktop::WindowEvent& event) mutable {
          if (event.kind != desktop::WindowEventKind::close_requested) return;
          note("close requested");
          if (!held) {
            held = true;
            event.prevent_close();
          }
        });
  }
  if (fail_setup)
    builder.setup(
        [](desktop::App&) -> support::Result<void> { return support::error("menu went missing"); });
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
