/*
 * Keeps named command bodies in one vector sorted by name and runs them on request. Binding goes
 * through add, which finds the sorted position, while contains, runs and invoke find an entry by
 * binary search over that same order. invoke runs the body on the calling thread or posts it to
 * the task pool; both ways end in run_body, which makes a reply of a result or an exception. The
 * shared table is built on the first call of table() and is const from then on.
 */
#include "commands/table.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "support/thread_pool.hpp"

namespace commands {
namespace {

// Runs a body and turns every way it can end into exactly one reply.
Reply run_body(const std::string& name, const Body& body, AppHandle& app,
               const support::json::Document& args) {
  try {
    Invocation in(name, args.value, args.duplicates, app);
    return body(in);
  } catch (const ArgumentError& e) {
    return support::error(e.message);
  } catch (const std::exception& e) {
    return support::error(support::fmt("Command {} failed: {}", name, e.what()));
  } catch (...) {
    return support::error(support::fmt("Command {} failed", name));
  }
}

}  // namespace

std::string not_found(std::string_view name) { return support::fmt("Command {} not found", name); }

void CommandTable::add(std::string name, Runs runs, Body body) {
  // The insertion point doubles as the duplicate check: lower_bound gives the first entry not less
  // than the name, so an equal one can only sit there. With "a" and "c" bound, "b" lands before
  // "c" and no sort is needed.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const Entry& e, const std::string& n) { return e.name < n; });
  if (it != entries_.end() && it->name == name)
    throw std::logic_error("command bound twice: " + name);
  // Inserting can move the other entries, and invoke hands entry pointers to tasks, so binding has
  // to be over before the first request.
  entries_.insert(it, Entry{std::move(name), runs, std::move(body)});
}

const CommandTable::Entry* CommandTable::lookup(std::string_view name) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const Entry& e, std::string_view n) { return e.name < n; });
  return it != entries_.end() && it->name == name ? &*it : nullptr;
}

bool CommandTable::contains(std::string_view name) const { return lookup(name) != nullptr; }

std::optional<Runs> CommandTable::runs(std::string_view name) const {
  const Entry* e = lookup(name);
  return e ? std::optional<Runs>(e->runs) : std::nullopt;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.name);
  return out;
}

bool CommandTable::invoke(AppHandle& app, std::string_view name, support::json::Document args,
                          std::function<void(Reply)> done) const {
  const Entry* entry = lookup(name);
  if (!entry) return false;
  if (!args.duplicates) args.duplicates = std::make_shared<const support::json::Duplicates>();

  if (entry->runs == Runs::main) {
    done(run_body(entry->name, entry->body, app, args));
    return true;
  }

  // The table outlives every request (it is built once), and so does the
  // application handle; the arguments and the reply channel travel with the task.
  struct Pending {
    support::json::Document args;
    std::function<void(Reply)> done;
  };
  // Shared, not moved into the lambda: if post throws, the catch below still needs `done`.
  auto pending = std::make_shared<Pending>(Pending{std::move(args), std::move(done)});
  try {
    support::task_pool().post([entry, &app, pending] {
      pending->done(run_body(entry->name, entry->body, app, pending->args));
    });
  } catch (const std::exception& e) {
    // The pool took nothing (no thread could be started): answer here.
    pending->done(support::error(support::fmt("Command {} failed: {}", entry->name, e.what())));
  }
  return true;
}

const CommandTable& table() {
  // Built once even when several threads make the first call; an exception from bind_all leaves it
  // unbuilt and reaches the caller.
  static const CommandTable built = [] {
    CommandTable t;
    bind_all(t);
    return t;
  }();
  return built;
}

}  // namespace commands
