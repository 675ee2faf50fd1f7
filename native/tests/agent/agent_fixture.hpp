#pragma once
// An application handle for the agent service tests: its own data folder, an
// AgentState on a free port with an injectable reply limit, a stand-in tool
// table of two tools and a scripted window that answers "agent-call" events.
//
//   AgentApp app(dir.path());      // not serving yet
//   auto url = agent::start(app);  // the endpoint, on the app's own port
//   Http http(app.port(), app.token());
//   auto r = http.rpc(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
//
// Stand-in tools: "echo" answers its arguments as text natively; "window" is
// forwarded to the window. The scripted window answers {"echo": args} at once,
// fails with args.fail (any JSON) when given, and holds the call (no answer)
// when args.hold is true, so a test answers it later with agent_reply.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/mod.hpp"
#include "agent/server.hpp"
#include "commands/table.hpp"
#include "common/fixture.hpp"
#include "common/ports.hpp"
#include "support/json.hpp"

namespace agent_test {

using test_common::read_file;
using test_common::TempDir;
using test_common::write_file;

namespace fs = std::filesystem;
using support::json::Value;

using test_common::free_port;

// Keeps a port taken (listening) for its lifetime.
class PortHolder {
 public:
  explicit PortHolder(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

struct Event {
  std::string name;
  Value payload;
};

inline agent::server::ToolTable stand_in_tools() {
  agent::server::ToolTable t;
  t.definitions = [] {
    std::vector<Value> d;
    d.push_back({{"name", "echo"},
                 {"description", "Answers its arguments."},
                 {"inputSchema", {{"type", "object"}}}});
    d.push_back({{"name", "window"},
                 {"description", "Runs in the window."},
                 {"inputSchema", {{"type", "object"}}}});
    return d;
  };
  t.exists = [](std::string_view n) { return n == "echo" || n == "window"; };
  t.call = [](commands::AppHandle& app, const std::string& name,
              Value args) -> support::Result<Value> {
    Value v;
    if (name == "window") {
      auto r = agent::forward(app, name, std::move(args));
      if (!r) return support::error(r.error());
      v = std::move(r).value();
    } else {
      v = std::move(args);
    }
    return Value{{"content", Value::array({{{"text", v.dump()}, {"type", "text"}}})},
                 {"isError", false}};
  };
  return t;
}

class AgentApp : public commands::AppHandle {
 public:
  explicit AgentApp(fs::path data, agent::AgentState::Options options = {.port = free_port()})
      : data_(std::move(data)), port_(options.port) {
    state_.manage(agent::AgentState::create(options));
    agent::server::install_tools(state_, stand_in_tools());
  }
  ~AgentApp() override {
    auto r = agent::state_of(*this).running();
    agent::stop(*this);
    if (r && r->shutdown) r->shutdown->wait_ended();
  }

  support::Result<fs::path> app_data_dir() const override {
    if (!data_ok) return support::error("no folder here");
    return data_;
  }
  support::Result<fs::path> resource_dir() const override { return data_ / "resources"; }
  void emit(std::string_view event, std::string payload_json) override {
    Value payload = Value::parse(payload_json);
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), payload});
    }
    cv_.notify_all();
    if (event == "agent-call" && scripted) answer(payload);
  }
  support::Result<void> try_emit(std::string_view event, std::string payload_json) override {
    if (unreachable) return support::error("the window is closed");
    emit(event, std::move(payload_json));
    return {};
  }
  // Handed at once to the scripted window; the deliveries are kept for the test.
  support::Result<void> deliver(std::string_view event, std::string payload_json,
                                std::weak_ptr<commands::Delivery> delivery) override {
    {
      std::lock_guard lock(mutex_);
      deliveries_.push_back(delivery);
    }
    return try_emit(event, std::move(payload_json));
  }
  void hide_main_window() override { ++hidden; }
  support::ManagedState& state() override { return state_; }

  agent::AgentState& agent() { return agent::state_of(*this); }
  std::uint16_t port() const { return port_; }
  std::string token() { return agent().token(); }
  const fs::path& data() const { return data_; }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::weak_ptr<commands::Delivery>> deliveries() {
    std::lock_guard lock(mutex_);
    return deliveries_;
  }
  // Waits until `n` "agent-call" events have arrived; their payloads.
  std::vector<Value> wait_calls(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    auto calls = [&] {
      std::vector<Value> out;
      for (auto& e : events_)
        if (e.name == "agent-call") out.push_back(e.payload);
      return out;
    };
    cv_.wait_for(lock, limit, [&] { return calls().size() >= n; });
    return calls();
  }

  bool data_ok = true;
  std::atomic<bool> unreachable{false};
  std::atomic<bool> scripted{true};
  std::atomic<int> hidden{0};

 private:
  void answer(const Value& call) {
    const Value& args = call["args"];
    if (args.is_object() && args.value("hold", false)) return;
    const auto id = call["id"].get<std::uint64_t>();
    if (args.is_object() && args.contains("fail"))
      agent::agent_reply(agent(), id, false, args["fail"]);
    else
      agent::agent_reply(agent(), id, true, Value{{"echo", args}});
  }

  fs::path data_;
  std::uint16_t port_;
  support::ManagedState state_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::vector<std::weak_ptr<commands::Delivery>> deliveries_;
};

// A real HTTP client on the endpoint (keep-alive), with the key as bearer.
class Http {
 public:
  Http(std::uint16_t port, std::string key) : client_("127.0.0.1", port), key_(std::move(key)) {
    client_.set_read_timeout(60, 0);
  }
  httplib::Result post(const std::string& body, httplib::Headers extra = {},
                       const std::string& path = "/mcp") {
    httplib::Headers h = {{"Authorization", "Bearer " + key_}};
    for (auto& [k, v] : extra) {
      if (k == "Authorization") h.erase("Authorization");
      h.emplace(k, v);
    }
    return client_.Post(path.c_str(), h, body, "application/json");
  }
  // POST and the reply parsed (null for an empty body).
  Value rpc(const std::string& body) {
    auto r = post(body);
    if (!r || r->body.empty()) return nullptr;
    return Value::parse(r->body);
  }
  httplib::Client& client() { return client_; }
  void set_key(std::string key) { key_ = std::move(key); }

 private:
  httplib::Client client_;
  std::string key_;
};

}  // namespace agent_test
