#pragma once
// The close protocol. Closing the window, the menu's Quit and a quit request of
// the system are held back once so that the page can save; the page then calls
// finish_close, and a watchdog ends the application 4 s later in any case.
// Exit requests that carry an exit code (restart after an update) always pass.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace commands {
class CommandTable;
}

namespace commands::close {

// What the protocol needs of the running application.
class Host {
 public:
  virtual ~Host() = default;
  // Emits "app-close-requested" (payload null) to the page; false when it could not be sent.
  virtual bool emit_close_requested() = 0;
  // Asks the event loop to end with `code`; callable from any thread.
  virtual void exit(int code) = 0;
};

// Runs `fire` once after `delay` on a thread of its own. False when that thread
// cannot be started.
using StartTimer = std::function<bool(std::chrono::milliseconds delay, std::function<void()> fire)>;
bool start_thread_timer(std::chrono::milliseconds delay, std::function<void()> fire);

inline constexpr std::chrono::milliseconds watchdog_delay{4000};

class Protocol : public std::enable_shared_from_this<Protocol> {
 public:
  static std::shared_ptr<Protocol> create(std::shared_ptr<Host> host,
                                          StartTimer start_timer = start_thread_timer);

  // intercept_close: true when this request is held (the caller prevents the
  // close or exit); false when it may go ahead.
  bool intercept();
  // finish_close: the page has saved; end the application with status 0.
  void finish();

  // The three ways in, as the event handlers call them.
  void on_quit_item();                              // menu "quit"
  bool on_window_close_requested();                 // true: prevent the close
  bool on_exit_requested(std::optional<int> code);  // true: prevent the exit

  bool closing() const { return closing_.load(); }

 private:
  Protocol(std::shared_ptr<Host> host, StartTimer start_timer)
      : host_(std::move(host)), start_timer_(std::move(start_timer)) {}

  std::shared_ptr<Host> host_;
  StartTimer start_timer_;
  std::atomic<bool> closing_{false};  // never set back
};

// finish_close: ends the application through the Protocol registered in the
// managed state; without one (headless runs) it only answers null.
void bind(CommandTable& table);

}  // namespace commands::close
