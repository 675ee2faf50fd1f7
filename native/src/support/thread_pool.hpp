#pragma once
// Worker threads for work that must not run on the main thread.
//
//   support::task_pool()      runs task commands (one job per request); its
//                             bodies hand their long parts to the blocking pool.
//   support::blocking_pool()  runs long blocking jobs: renders, probes,
//                             transcription, analysis, font scan, transcodes.
//
// Threads are started on demand, up to the pool's maximum; a pool with an idle
// timeout lets surplus threads end after that long without work. Jobs that find
// every thread busy at the maximum wait in a queue, in order.
//
//   auto f = support::blocking_pool().submit([&] { return probe(path); });
//   auto info = f.get();                       // exceptions travel through
//   support::task_pool().post([] { ... });     // fire and forget
//
// A job that throws from post() is logged and dropped; it never ends the process.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace support {

class ThreadPool {
 public:
  struct Options {
    std::string name;                                       // for diagnostics
    std::size_t max_threads = 4;                            // at least 1
    std::optional<std::chrono::milliseconds> idle_timeout;  // none: threads stay
  };

  explicit ThreadPool(Options options);
  // Runs the jobs already queued, then joins every thread.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);

  template <class F>
  auto submit(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto future = task->get_future();
    post([task] { (*task)(); });
    return future;
  }

  // Stops taking jobs (post() then throws std::logic_error), runs the queued
  // ones and joins the threads. Called by the destructor; idempotent.
  void shutdown();

  std::size_t max_threads() const { return options_.max_threads; }
  std::size_t threads() const;  // currently alive

 private:
  void work();

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  std::size_t alive_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The two process-wide pools. They live until the process ends and are never
// destroyed, so that an exit with a render still running does not wait for it.
ThreadPool& task_pool();
ThreadPool& blocking_pool();

}  // namespace support
