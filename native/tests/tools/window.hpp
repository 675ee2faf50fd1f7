#pragma once
// A headless application with a scripted stand-in for the editor window: it
// takes every "agent-call" event, carries the calls out one at a time on a
// thread of its own (as the window does) and answers through agent_reply.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/folders.hpp"
#include "agent/mod.hpp"
#include "commands/headless.hpp"
#include "commands/table.hpp"
#include "common/fixture.hpp"
#include "state.hpp"
#include "support/json.hpp"

namespace tools_test {

namespace fs = std::filesystem;
using support::json::Value;

struct Answer {
  bool ok = true;
  Value value;
};

class ScriptedWindow {
 public:
  using Script = std::function<Answer(const std::string& tool, const Value& args)>;

  // By default every call is answered {"tool": its name, "args": its arguments}.
  ScriptedWindow()
      : script_([](const std::string& tool, const Value& args) {
          Value v = Value::object();
          v["tool"] = tool;
          v["args"] = args;
          return Answer{true, v};
        }) {}
  ~ScriptedWindow() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  // Answers through the command "agent_reply" of `app`, as the editor does,
  // instead of handing the answer to the agent state directly.
  void answer_through(commands::AppHandle& app) {
    std::lock_guard lock(mutex_);
    app_ = &app;
  }

  void set_script(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }

  // The calls received so far: (tool, args) in order of arrival.
  std::vector<std::pair<std::string, Value>> calls() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

  void start(std::shared_ptr<agent::AgentState> state) {
    state_ = std::move(state);
    worker_ = std::thread([this] { work(); });
  }

  void take(std::string_view event, const std::string& payload) {
    if (event != "agent-call") return;
    auto doc = support::json::parse(payload);
    ASSERT_TRUE(doc.ok()) << payload;
    std::lock_guard lock(mutex_);
    received_.emplace_back(doc->value.at("tool").get<std::string>(), doc->value.at("args"));
    queue_.push_back(std::move(doc->value));
    wake_.notify_all();
  }

 private:
  void work() {
    for (;;) {
      Value call;
      Script script;
      commands::AppHandle* app = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        call = std::move(queue_.front());
        queue_.pop_front();
        script = script_;
        app = app_;
      }
      Answer a = script(call.at("tool").get<std::string>(), call.at("args"));
      const auto id = call.at("id").get<std::uint64_t>();
      if (!app) {
        agent::agent_reply(*state_, id, a.ok, std::move(a.value));
        continue;
      }
      Value reply = Value::object();
      reply["id"] = id;
      reply["ok"] = a.ok;
      reply["result"] = std::move(a.value);
      auto doc = support::json::parse(support::json::write_value(reply));
      auto done = commands::call(commands::table(), *app, "agent_reply", std::move(*doc));
      EXPECT_TRUE(done.ok()) << done.error();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Value> queue_;
  std::vector<std::pair<std::string, Value>> received_;
  Script script_;
  bool closing_ = false;
  std::shared_ptr<agent::AgentState> state_;
  commands::AppHandle* app_ = nullptr;
  std::thread worker_;
};

// The application the tools run in: a data folder, an allowed folder for the
// agent ("work"), the programs beside the test binaries and the scripted window.
class ToolHandle : public commands::AppHandle {
 public:
  ToolHandle(fs::path data, ScriptedWindow& window, std::chrono::milliseconds reply_limit)
      : data_(std::move(data)), window_(window) {
    auto programs = std::make_shared<state::AppState>();
    programs->ffmpeg_path = test_common::ffmpeg_bin();
    programs->ffprobe_path = test_common::ffprobe_bin();
    state_.manage(programs);
    state_.manage(agent::AgentState::create({.port = 0, .reply_limit = reply_limit}));
  }
  support::Result<fs::path> app_data_dir() const override { return data_; }
  support::Result<fs::path> resource_dir() const override {
    return data_.parent_path() / "resources";
  }
  void emit(std::string_view event, std::string payload_json) override {
    window_.take(event, payload_json);
  }
  support::ManagedState& state() override { return state_; }

 private:
  fs::path data_;
  ScriptedWindow& window_;
  support::ManagedState state_;
};

struct ToolApp {
  test_common::TempDir root;
  ScriptedWindow window;
  ToolHandle handle;
  fs::path work = root.path() / "work";

  explicit ToolApp(std::chrono::milliseconds reply_limit = std::chrono::seconds(20))
      : handle(root.path() / "data", window, reply_limit) {
    fs::create_directories(work);
    work = fs::canonical(work);
    fs::create_directories(root.path() / "data");
    auto state = handle.state().try_get<agent::AgentState>();
    window.start(state);
    auto folders = agent::set_agent_folders(handle, {work.string()});
    EXPECT_TRUE(folders.ok()) << folders.error();
  }
  state::AppState& programs() { return handle.state().get<state::AppState>(); }
};

// An argument object from key and value pairs.
inline Value args(std::initializer_list<std::pair<const char*, Value>> kv) {
  Value v = Value::object();
  for (const auto& [k, x] : kv) v[k] = x;
  return v;
}

inline Value parse(std::string_view text) {
  auto doc = support::json::parse(text);
  EXPECT_TRUE(doc.ok()) << doc.error() << ": " << text;
  return doc ? doc->value : Value();
}

}  // namespace tools_test
