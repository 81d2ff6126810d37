#pragma once

#include <memory>
#include <mutex>

namespace io {

// The process-wide instance of T, made on first request. Stands where the
// singleton manager's GetSingleton goes; the pools reach it only through
// their own weakly cached accessors, so the switch touches nothing else.
template <class T>
std::shared_ptr<T> get_process_singleton() {
  static std::mutex lock;
  static std::shared_ptr<T> instance;
  std::lock_guard<std::mutex> guard(lock);
  if (!instance) instance = std::make_shared<T>();
  return instance;
}

}  // namespace io
