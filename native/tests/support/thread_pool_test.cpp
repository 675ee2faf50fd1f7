/*
 * Drives the thread pool from outside, through futures, counters and its reported thread count.
 * Barriers make jobs overlap for certain, so the concurrency checks don't rest on lucky timing.
 * The later tests follow a pool's life: a throwing job, idle threads ending, and shutdown with
 * work still queued.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/thread_pool.hpp"

using namespace std::chrono_literals;

TEST(ThreadPool, SubmitCarriesResultsAndExceptions) {
  support::ThreadPool pool({"test", 2});
  auto a = pool.submit([] { return 6 * 7; });
  auto b = pool.submit([]() -> int { throw std::runtime_error("probe failed"); });
  EXPECT_EQ(a.get(), 42);
  try {
    b.get();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "probe failed");
  }
}

TEST(ThreadPool, RunsUpToItsMaximumAtOnceAndQueuesTheRest) {
  support::ThreadPool pool({"test", 3});
  // Nine jobs fill the barrier exactly three times; a job count that three doesn't divide would
  // leave the last jobs waiting.
  std::barrier all_three(3);  // only passes when three jobs run at the same time
  std::atomic<int> running{0}, peak{0}, done{0};
  std::vector<std::future<void>> futures;
  for (int i = 0; i < 9; ++i)
    futures.push_back(pool.submit([&] {
      int now = ++running;
      int p = peak.load();
      // Raises peak to now unless it is already as high. A failed exchange reloads p, so the loop
      // ends once another job has stored an equal or larger value.
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      all_three.arrive_and_wait();
      // Lowered inside the job, before its thread can take the next one, so a finished job isn't
      // counted in the peak.
      --running;
      ++done;
    }));
  for (auto& f : futures) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(done, 9);
  EXPECT_EQ(peak, 3);
  EXPECT_LE(pool.threads(), 3u);
}

TEST(ThreadPool, ThrowingJobIsDroppedAndThePoolGoesOn) {
  support::ThreadPool pool({"test", 1});
  pool.post([] { throw std::runtime_error("boom"); });
  EXPECT_EQ(pool.submit([] { return 1; }).get(), 1);
}

TEST(ThreadPool, IdleThreadsEndAfterTheTimeout) {
  support::ThreadPool pool({"test", 4, 30ms});
  std::barrier together(4);
  std::vector<std::future<void>> f;
  // Each job holds its thread until all four have arrived, so no thread can serve two of them and
  // the pool must start four.
  for (int i = 0; i < 4; ++i) f.push_back(pool.submit([&] { together.arrive_and_wait(); }));
  for (auto& x : f) x.get();
  EXPECT_EQ(pool.threads(), 4u);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (pool.threads() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pool.threads(), 0u);
  EXPECT_EQ(pool.submit([] { return 5; }).get(), 5);  // starts a thread again
}

TEST(ThreadPool, ShutdownRunsWhatIsQueuedThenRefusesNewWork) {
  std::atomic<int> ran{0};
  support::ThreadPool pool({"test", 1});
  for (int i = 0; i < 20; ++i)
    pool.post([&] {
      std::this_thread::sleep_for(1ms);
      ++ran;
    });
  // With one thread and 20 jobs of at least 1 ms, work is still queued here; ran reaches 20 only
  // if shutdown waits for it.
  pool.shutdown();
  EXPECT_EQ(ran, 20);
  EXPECT_EQ(pool.threads(), 0u);
  EXPECT_THROW(pool.post([] {}), std::logic_error);
}

TEST(ThreadPool, ProcessWidePoolsAreDistinctAndWork) {
  EXPECT_NE(&support::task_pool(), &support::blocking_pool());
  EXPECT_GE(support::task_pool().max_threads(), 4u);
  EXPECT_GE(support::blocking_pool().max_threads(), 8u);
  // A task waiting for blocking work: the shape of every task command.
  auto f = support::task_pool().submit([] {
    // The outer job holds a task thread while it waits. In one shared pool, such jobs could take
    // up every thread and leave none for the inner work.
    return support::blocking_pool().submit([] { return std::this_thread::get_id(); }).get();
  });
  EXPECT_NE(f.get(), std::this_thread::get_id());
}
