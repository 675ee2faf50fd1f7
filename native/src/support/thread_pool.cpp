#include "support/thread_pool.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "support/log.hpp"
#include "support/text.hpp"

namespace support {

ThreadPool::ThreadPool(Options options) : options_(std::move(options)) {
  options_.max_threads = std::max<std::size_t>(1, options_.max_threads);
}

ThreadPool::~ThreadPool() { shutdown(); }

std::size_t ThreadPool::threads() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

void ThreadPool::post(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) throw std::logic_error("thread pool " + options_.name + " is shut down");
  queue_.push_back(std::move(job));
  if (queue_.size() > idle_ && alive_ < options_.max_threads) {
    ++alive_;
    try {
      // Detached: a thread that ends by its idle timeout needs nobody to join it;
      // shutdown() waits for the count instead.
      std::thread([this] { work(); }).detach();
      return;
    } catch (const std::system_error&) {
      --alive_;
      if (alive_ == 0) {
        // Nobody could ever run it: take it back so that the caller can answer.
        queue_.pop_back();
        throw;
      }
    }
  }
  wake_.notify_one();
}

void ThreadPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (queue_.empty() && !stopping_) {
      ++idle_;
      bool woken = true;
      if (options_.idle_timeout)
        woken = wake_.wait_for(lock, *options_.idle_timeout,
                               [&] { return !queue_.empty() || stopping_; });
      else
        wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woken) {
        --alive_;
        all_done_.notify_all();
        return;
      }
    }
    if (queue_.empty()) {  // stopping, nothing left
      --alive_;
      all_done_.notify_all();
      return;
    }
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      support::log::error("support::thread_pool",
                          support::fmt("job of {} failed: {}", options_.name, e.what()));
    } catch (...) {
      support::log::error("support::thread_pool", support::fmt("job of {} failed", options_.name));
    }
    job = nullptr;  // its captures go before the lock is taken again
    lock.lock();
  }
}

void ThreadPool::shutdown() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_done_.wait(lock, [&] { return alive_ == 0; });
}

namespace {
std::size_t cores() { return std::max(1u, std::thread::hardware_concurrency()); }
}  // namespace

ThreadPool& task_pool() {
  // Task bodies wait for their blocking parts, so a few more threads than cores
  // keep short tasks from queueing behind long renders.
  static ThreadPool* pool =
      new ThreadPool({"task", std::max<std::size_t>(4, cores() + 2), std::chrono::seconds(60)});
  return *pool;
}

ThreadPool& blocking_pool() {
  // Blocking jobs mostly wait for child processes; the ceiling only guards
  // against runaway fan-out.
  static ThreadPool* pool = new ThreadPool(
      {"blocking", std::max<std::size_t>(64, cores() * 4), std::chrono::seconds(10)});
  return *pool;
}

}  // namespace support
