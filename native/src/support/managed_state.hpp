#pragma once
// Process-wide values registered once (at setup) and looked up by type, so that
// command bodies reach AppState, AgentState and the like without globals.
#include <any>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

namespace support {

class ManagedState {
 public:
  // Registers the value for T. A second registration of the same type is ignored
  // and answers false: registered state is never replaced.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // Throws std::logic_error when T was never registered: a wiring bug, not user input.
  template <class T>
  T& get() const {
    auto p = try_get<T>();
    if (!p) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
    return *p;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> values_;
};

}  // namespace support
