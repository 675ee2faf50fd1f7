/*
 * Keeps one process-wide sink behind a mutex; an atomic flag lets write return without locking
 * when none is set.
 */
#include "support/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace support::log {
namespace {
std::mutex sink_mutex;
std::shared_ptr<const Sink> sink;
std::atomic<bool> has_sink{false};
}  // namespace

void set_sink(Sink s) {
  std::lock_guard lock(sink_mutex);
  sink = s ? std::make_shared<const Sink>(std::move(s)) : nullptr;
  has_sink = static_cast<bool>(sink);
}

bool enabled() { return has_sink.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled()) return;
  std::shared_ptr<const Sink> s;
  {
    std::lock_guard lock(sink_mutex);
    // The copied pointer keeps the sink alive and lets it run unlocked, so it may itself log.
    s = sink;
  }
  if (s) (*s)(level, target, message);
}
}  // namespace support::log
