// The close protocol on a fake clock: held requests, the page's finish_close,
// the 4 s watchdog, and exit requests that carry a code.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "commands/close.hpp"

namespace {

using namespace std::chrono_literals;
using commands::close::Protocol;

// Drives the close protocol with no window and, except in the last test, no real waiting. Rig
// joins a Protocol to a FakeHost, which counts close events and records exit codes, and to a
// FakeClock, which keeps the timers the protocol starts until a test moves time on. Tests send
// close, exit and quit requests, answer with finish() or stay silent, then read what the host
// recorded. A true result from a request means that it is held.
struct FakeHost : commands::close::Host {
  bool can_emit = true;
  int close_events = 0;
  std::vector<int> exits;
  bool emit_close_requested() override {
    if (!can_emit) return false;
    ++close_events;
    return true;
  }
  void exit(int code) override { exits.push_back(code); }
};

// Timers that fire only when the test moves time on.
struct FakeClock {
  struct Timer {
    std::chrono::milliseconds due;
    std::function<void()> fire;
    bool fired = false;
  };
  std::chrono::milliseconds now{0};
  std::vector<Timer> timers;
  bool can_start = true;

  commands::close::StartTimer starter() {
    // The lambda keeps a pointer to this clock, so the clock has to outlive its use by the
    // protocol. A false result reports that no timer was started, and nothing is stored.
    return [this](std::chrono::milliseconds delay, std::function<void()> fire) {
      if (!can_start) return false;
      timers.push_back({now + delay, std::move(fire)});
      return true;
    };
  }
  // A timer due exactly at the new time fires: one due at 4000 ms stays quiet at 3999 ms and fires
  // after 1 ms more.
  void advance(std::chrono::milliseconds by) {
    now += by;
    for (std::size_t i = 0; i < timers.size(); ++i)
      if (!timers[i].fired && timers[i].due <= now) {
        // Marked before the call, so a timer fires once however often time moves on.
        timers[i].fired = true;
        timers[i].fire();
      }
  }
};

struct Rig {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  FakeClock clock;
  // Must stay the last member: members are initialised in the order they are declared, and this
  // one uses both host and clock.
  std::shared_ptr<Protocol> protocol = Protocol::create(host, clock.starter());
};

TEST(CloseProtocol, PageAnswersPromptly) {
  Rig r;
  EXPECT_TRUE(r.protocol->on_window_close_requested());
  EXPECT_EQ(r.host->close_events, 1);
  ASSERT_EQ(r.clock.timers.size(), 1u);
  EXPECT_EQ(r.clock.timers[0].due, 4000ms);
  EXPECT_TRUE(r.host->exits.empty());

  r.clock.advance(300ms);
  r.protocol->finish();
  EXPECT_TRUE(r.protocol->closing());
  EXPECT_EQ(r.host->exits, std::vector<int>{0});
  // The window's own close after that passes.
  EXPECT_FALSE(r.protocol->on_window_close_requested());
  EXPECT_FALSE(r.protocol->on_exit_requested(std::nullopt));
  EXPECT_EQ(r.host->close_events, 1);
}

TEST(CloseProtocol, PageNeverAnswers) {
  Rig r;
  EXPECT_TRUE(r.protocol->on_exit_requested(std::nullopt));  // the system's quit
  r.clock.advance(3999ms);
  EXPECT_TRUE(r.host->exits.empty());
  EXPECT_FALSE(r.protocol->closing());
  r.clock.advance(1ms);
  EXPECT_TRUE(r.protocol->closing());
  EXPECT_EQ(r.host->exits, std::vector<int>{0});
}

TEST(CloseProtocol, ExitWithACodeIsNeverHeld) {
  Rig r;
  // Zero counts as a code too; what matters is whether the optional holds a value, not which
  // value.
  for (int code : {0, 3}) EXPECT_FALSE(r.protocol->on_exit_requested(code));
  EXPECT_EQ(r.host->close_events, 0);
  EXPECT_TRUE(r.clock.timers.empty());
  EXPECT_FALSE(r.protocol->closing());
  // Also while a close is held.
  EXPECT_TRUE(r.protocol->on_window_close_requested());
  EXPECT_FALSE(r.protocol->on_exit_requested(0));
  EXPECT_EQ(r.host->close_events, 1);
}

TEST(CloseProtocol, QuitItem) {
  Rig r;
  r.protocol->on_quit_item();  // held: nothing exits yet
  EXPECT_EQ(r.host->close_events, 1);
  EXPECT_TRUE(r.host->exits.empty());
  r.protocol->finish();
  r.protocol->on_quit_item();  // closing: exits at once, no new event
  EXPECT_EQ(r.host->close_events, 1);
  // The first 0 comes from finish(), the second from the quit item chosen while closing.
  EXPECT_EQ(r.host->exits, (std::vector<int>{0, 0}));
}

TEST(CloseProtocol, FinishWithoutARequestExitsAtOnce) {
  Rig r;
  r.protocol->finish();
  EXPECT_EQ(r.host->exits, std::vector<int>{0});
  EXPECT_EQ(r.host->close_events, 0);
}

TEST(CloseProtocol, TwoClicksSendTwoEventsAndTheFirstWatchdogEnds) {
  Rig r;
  EXPECT_TRUE(r.protocol->on_window_close_requested());
  r.clock.advance(1000ms);
  EXPECT_TRUE(r.protocol->on_window_close_requested());
  EXPECT_EQ(r.host->close_events, 2);
  ASSERT_EQ(r.clock.timers.size(), 2u);
  // The watchdogs are due at 4000 ms and 5000 ms. Time now stands at 1000 + 3000 = 4000 ms, so
  // only the first has fired and there is one exit.
  r.clock.advance(3000ms);
  EXPECT_EQ(r.host->exits, std::vector<int>{0});
  EXPECT_FALSE(r.protocol->on_window_close_requested());  // closing now
}

TEST(CloseProtocol, WithoutAPageNothingIsHeld) {
  Rig r;
  r.host->can_emit = false;
  EXPECT_FALSE(r.protocol->on_window_close_requested());
  EXPECT_FALSE(r.protocol->on_exit_requested(std::nullopt));
  // The two calls above return false and leave the exit to their caller, but the quit item returns
  // nothing, so it has to exit by itself.
  r.protocol->on_quit_item();
  EXPECT_EQ(r.host->exits, std::vector<int>{0});
  EXPECT_TRUE(r.clock.timers.empty());
}

TEST(CloseProtocol, WithoutAWatchdogFinishCloseStillEnds) {
  Rig r;
  r.clock.can_start = false;
  EXPECT_TRUE(r.protocol->on_window_close_requested());
  // No timer was stored, so no amount of time ends the held close; only the page's answer does.
  r.clock.advance(10s);
  EXPECT_TRUE(r.host->exits.empty());
  r.protocol->finish();
  EXPECT_EQ(r.host->exits, std::vector<int>{0});
}

TEST(CloseProtocol, RealWatchdogThreadFires) {
  auto host = std::make_shared<FakeHost>();
  struct Signal {
    std::mutex m;
    std::condition_variable cv;
    bool fired = false;
  };
  // Shared with the callback, because the timer thread may still be using it when the test
  // returns.
  auto signal = std::make_shared<Signal>();
  auto start = [signal](std::chrono::milliseconds, std::function<void()> fire) {
    // The real thread timer, shortened; the protocol outlives the caller's reference.
    return commands::close::start_thread_timer(10ms, [signal, fire] {
      // Runs before the flag is set under the mutex, so a waiter that sees the flag also sees the
      // recorded exit and can read the host without a race.
      fire();
      std::lock_guard lock(signal->m);
      signal->fired = true;
      signal->cv.notify_all();
    });
  };
  {
    auto protocol = Protocol::create(host, start);
    EXPECT_TRUE(protocol->on_window_close_requested());
  }
  std::unique_lock lock(signal->m);
  // The predicate also covers a timer that fired before the wait began, when the notification
  // itself would be missed.
  ASSERT_TRUE(signal->cv.wait_for(lock, 5s, [&] { return signal->fired; }));
  EXPECT_EQ(host->exits, std::vector<int>{0});
}

}  // namespace
