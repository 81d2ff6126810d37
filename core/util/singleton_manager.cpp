// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/singleton_manager.h"

#include <condition_variable>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace util {
namespace {

struct manager_t {
  std::recursive_mutex mutex;
  // An entry with an empty value: creation failed or is under way.
  std::unordered_map<std::type_index, std::any> singletons;
};

// The readers-writer lock of the manager. Init and Dispose take it
// exclusively and wait for running requests; a request never waits: it only
// tries to take it shared, and fails as soon as a writer holds it or waits
// for it, so a stream of requests cannot starve Init or Dispose.
class manager_lock_t {
 public:
  bool try_lock_shared() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_writer || m_writersWaiting > 0) return false;
    ++m_readers;
    return true;
  }
  void unlock_shared() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (--m_readers == 0) m_changed.notify_all();
  }
  void lock() {
    std::unique_lock<std::mutex> guard(m_mutex);
    ++m_writersWaiting;
    m_changed.wait(guard, [this] { return m_readers == 0 && !m_writer; });
    --m_writersWaiting;
    m_writer = true;
  }
  void unlock() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_writer = false;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_readers = 0;
  int m_writersWaiting = 0;
  bool m_writer = false;
};

manager_lock_t& manager_lock() {
  static manager_lock_t lock;
  return lock;
}

// Guarded by manager_lock().
std::shared_ptr<manager_t>& manager_ptr() {
  static std::shared_ptr<manager_t> manager;
  return manager;
}

class shared_release_t {
 public:
  ~shared_release_t() { manager_lock().unlock_shared(); }
};

}  // namespace

std::shared_ptr<exc::exc_base_t> CSingletonManagerIsNotInitializedExc::clone() const {
  return std::make_shared<CSingletonManagerIsNotInitializedExc>(*this);
}

void CSingletonManagerIsNotInitializedExc::rethrow() const { throw CSingletonManagerIsNotInitializedExc(*this); }

std::shared_ptr<exc::exc_base_t> CSingletonIsNotInitializedExc::clone() const {
  return std::make_shared<CSingletonIsNotInitializedExc>(*this);
}

void CSingletonIsNotInitializedExc::rethrow() const { throw CSingletonIsNotInitializedExc(*this); }

void CSingletonManager::Init() {
  // Lock order: manager lock, then the manager's own mutex.
  std::unique_lock<manager_lock_t> guard(manager_lock());
  if (manager_ptr()) throw exc::runtime_exc_t("Singleton manager is already initialized");
  manager_ptr() = std::make_shared<manager_t>();
}

void CSingletonManager::InitChecked() {
  try {
    Init();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to init singleton manager", e);
  }
}

void CSingletonManager::Dispose() {
  try {
    std::unique_lock<manager_lock_t> guard(manager_lock());
    std::shared_ptr<manager_t>& manager = manager_ptr();
    if (!manager) throw CSingletonManagerIsNotInitializedExc("Singleton manager is not initialized");
    {
      // Lock order: manager lock, then the manager's own mutex.
      std::lock_guard<std::recursive_mutex> inner(manager->mutex);
      for (auto& [type, value] : manager->singletons) {
        std::any released = std::move(value);
        value.reset();
        released.reset();
      }
    }
    manager.reset();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to dispose singleton manager", e);
  }
}

std::any CSingletonManager::GetSingletonValue(const std::type_info& type, factory_t factory) {
  if (!manager_lock().try_lock_shared())
    throw CSingletonManagerIsNotInitializedExc("Singleton manager is locked for initializion");
  shared_release_t release;
  const std::shared_ptr<manager_t> manager = manager_ptr();
  if (!manager) throw CSingletonManagerIsNotInitializedExc("Singleton manager is not initialized");
  // Lock order: manager lock (shared), then the manager's own mutex.
  std::lock_guard<std::recursive_mutex> guard(manager->mutex);
  const auto found = manager->singletons.find(std::type_index(type));
  if (found != manager->singletons.end()) {
    if (!found->second.has_value())
      throw CSingletonIsNotInitializedExc(
          util::str_format_numbered("Singleton is not created. Type: [%1]", {std::string(type.name())}));
    return found->second;
  }
  // The empty entry marks the type while its constructor runs: a request for
  // the same type from inside it fails instead of recursing.
  manager->singletons.emplace(std::type_index(type), std::any());
  std::any created = factory();
  // A constructor that requested other types may have grown the map: look
  // the entry up again.
  manager->singletons[std::type_index(type)] = created;
  return created;
}

CSingletonManagerHolder::CSingletonManagerHolder() { CSingletonManager::InitChecked(); }

CSingletonManagerHolder::~CSingletonManagerHolder() {
  try {
    CSingletonManager::Dispose();
  } catch (const std::exception&) {
  }
}

}  // namespace util
