/*
 * Holds a close back until the page has saved, then ends the application. The event handlers lead
 * to intercept(), which messages the page and starts a timer. Whichever comes first, finish() or
 * the timer, sets closing_ before calling exit(0), so that a request raised by that exit is let
 * through.
 */
#include "commands/close.hpp"

#include <system_error>
#include <thread>

#include "commands/table.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace commands::close {

namespace {
constexpr std::string_view target = "commands::close";
}

bool start_thread_timer(std::chrono::milliseconds delay, std::function<void()> fire) {
  try {
    // Detached because nobody joins it; the thread owns its copy of fire, which outlives this
    // call.
    std::thread([delay, fire = std::move(fire)] {
      std::this_thread::sleep_for(delay);
      fire();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::shared_ptr<Protocol> Protocol::create(std::shared_ptr<Host> host, StartTimer start_timer) {
  return std::shared_ptr<Protocol>(new Protocol(std::move(host), std::move(start_timer)));
}

bool Protocol::intercept() {
  // Stays false while the page saves, so a further request is held as well.
  const bool closing = closing_.load();
  support::log::info(target, support::fmt("close requested (closing: {})", closing));
  if (closing) return false;
  // Without a page to save, nothing is worth waiting for.
  if (!host_->emit_close_requested()) return false;
  // The watchdog keeps the protocol (and so the host) alive until it fires.
  auto self = shared_from_this();
  bool started = start_timer_(watchdog_delay, [self] {
    self->closing_.exchange(true);
    self->host_->exit(0);
  });
  // Without a watchdog the close still ends when the page calls finish_close.
  if (!started) support::log::warn(target, "couldn't start the close watchdog");
  return true;
}

void Protocol::finish() {
  support::log::info(target, "project saved, quitting");
  closing_.exchange(true);
  host_->exit(0);
}

void Protocol::on_quit_item() {
  // A menu click has no pending close to let through, so the exit is asked for here.
  if (!intercept()) host_->exit(0);
}

bool Protocol::on_window_close_requested() { return intercept(); }

bool Protocol::on_exit_requested(std::optional<int> code) {
  support::log::info(target, code ? support::fmt("exit requested (code {})", *code)
                                  : std::string("exit requested (code none)"));
  // Tests presence, not value: code 0 passes too.
  if (code) return false;
  return intercept();
}

void bind(CommandTable& table) {
  table.add("finish_close", Runs::main, [](const Invocation& inv) -> Reply {
    if (auto protocol = inv.app().state().try_get<Protocol>()) protocol->finish();
    return reply_null();
  });
}

}  // namespace commands::close
