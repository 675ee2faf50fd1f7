#pragma once
// The command table: named commands with JSON arguments, each answering exactly
// one reply (JSON result text, or one error text). Bodies are bound by the
// modules that serve them (see bind_all); the window and montavo-call dispatch
// through the same table.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/managed_state.hpp"
#include "support/result.hpp"
#include "support/text.hpp"

namespace commands {

// What became of an event handed over with AppHandle::deliver, told on any thread.
class Delivery {
 public:
  virtual ~Delivery() = default;
  // The page that heard the event is gone (reloaded, its process ended, the
  // window closed) and will never answer it.
  virtual void dropped() = 0;
  // The event can no longer reach a page: the reason.
  virtual void unreachable(std::string why) = 0;
};

// What a body may ask of the application around it. The desktop layer provides
// the real one; montavo-call and the tests provide headless ones.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The path resolver: the application data folder and the resource folder, or
  // the resolver's error text (callers answer "No app data folder: {}" and the like).
  virtual support::Result<std::filesystem::path> app_data_dir() const = 0;
  virtual support::Result<std::filesystem::path> resource_dir() const = 0;
  // Sends an event to the page. `payload_json` is JSON text. Any thread.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // The same, saying whether the event could be handed to the window: the
  // error is the reason it could not. The default hands it to emit.
  virtual support::Result<void> try_emit(std::string_view event, std::string payload_json) {
    emit(event, std::move(payload_json));
    return {};
  }
  // Hands the event to the page once it listens for `event`: events that come
  // before that, or while a new page loads, are held and handed over in the
  // order they came, each to one page. `delivery` hears what became of the
  // event; once it has expired (its sender stopped waiting) a held event is
  // never handed over. The error is why the window cannot take it at all. The
  // default hands it to try_emit at once.
  virtual support::Result<void> deliver(std::string_view event, std::string payload_json,
                                        [[maybe_unused]] std::weak_ptr<Delivery> delivery) {
    return try_emit(event, std::move(payload_json));
  }
  // Hides the main window (headless mode); nothing where there is none.
  virtual void hide_main_window() {}
  // Values registered at setup (AppState, AgentState, ...).
  virtual support::ManagedState& state() = 0;
};

// A reply: JSON text of the result ("null" for none) or the error text.
using Reply = support::Result<std::string>;

// Thrown by Invocation::arg when an argument is missing or unreadable; the
// dispatcher turns it into the error reply, so a body never sees bad arguments.
struct ArgumentError {
  std::string message;
};

class Invocation {
 public:
  Invocation(std::string_view command, const support::json::Value& args,
             std::shared_ptr<const support::json::Duplicates> duplicates, AppHandle& app)
      : command_(command), args_(args), duplicates_(std::move(duplicates)), app_(app) {}

  std::string_view command() const { return command_; }
  AppHandle& app() const { return app_; }

  // A required argument. Absent: "command {} missing required key {}"; unreadable
  // (null included): "invalid args `{}` for command `{}`: {}".
  template <class T>
  T arg(std::string_view key) const {
    const support::json::Value* v = find(key);
    if (!v) throw ArgumentError{support::fmt("command {} missing required key {}", command_, key)};
    return convert<T>(key, *v);
  }

  // An optional argument: absent or null both give nullopt.
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    const support::json::Value* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return convert<T>(key, *v);
  }

  // The whole argument object, for bodies that take "any JSON value".
  const support::json::Value& args() const { return args_; }
  const support::json::Duplicates* duplicates() const { return duplicates_.get(); }

 private:
  const support::json::Value* find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }
  template <class T>
  T convert(std::string_view key, const support::json::Value& v) const {
    auto r = support::json::read<T>(v, duplicates_.get());
    if (!r)
      throw ArgumentError{
          support::fmt("invalid args `{}` for command `{}`: {}", key, command_, r.error())};
    return std::move(r).value();
  }

  std::string_view command_;
  const support::json::Value& args_;
  std::shared_ptr<const support::json::Duplicates> duplicates_;
  AppHandle& app_;
};

enum class Runs { main, task };

using Body = std::function<Reply(const Invocation&)>;

// Serialises a body's result into a reply (records in declaration order).
template <class T>
Reply reply(const T& value) {
  return support::json::write(value);
}
inline Reply reply_null() { return std::string("null"); }

// Bodies read their arguments with in.arg / in.opt first, in the order of the
// command's arguments, before they change anything: the first bad one ends the
// request with its error and nothing else happens.
class CommandTable {
 public:
  // A second command of the same name is a wiring bug: std::logic_error.
  void add(std::string name, Runs runs, Body body);
  bool contains(std::string_view name) const;
  std::optional<Runs> runs(std::string_view name) const;
  std::vector<std::string> names() const;

  // Dispatches one request. Unknown name (compared byte for byte): answers false
  // and does not reply (the caller replies "Command {} not found"). Otherwise
  // answers true and `done` is called exactly once: before returning for main
  // commands, from a thread of support::task_pool() for task commands. An
  // argument error thrown by Invocation::arg/opt becomes its error reply; any
  // other exception escaping a body becomes "Command {} failed: {}".
  bool invoke(AppHandle& app, std::string_view name, support::json::Document args,
              std::function<void(Reply)> done) const;

 private:
  struct Entry {
    std::string name;
    Runs runs;
    Body body;
  };
  std::vector<Entry> entries_;  // sorted by name
  const Entry* lookup(std::string_view name) const;
};

std::string not_found(std::string_view name);  // "Command {} not found"

// Every command of every subsystem that exists, bound once.
const CommandTable& table();
void bind_all(CommandTable& table);

}  // namespace commands
