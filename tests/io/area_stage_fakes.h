// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Scripted transformations, callbacks and helpers for the tests of the
// asynchronous area stages.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/synch/completion_port.h"
#include "io/area/async_area_processor.h"
#include "io/area/error_area.h"

namespace test {

// Polls `done` until it holds or `ms` pass; whether it held.
inline bool wait_until(const std::function<bool()>& done, int ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// An area that carries nothing but its id.
inline io::area::area_ptr_t id_area(std::uint64_t id) { return io::area::CErrorArea::CreateShared(id, 0, 0); }

// What every instance made by one hooked_factory_t shares.
struct processor_hooks_t {
  std::function<void(const io::area::area_ptr_t&)> process = [](const io::area::area_ptr_t&) {};
  std::atomic<int> created{0};
  std::atomic<int> entered{0};
  std::atomic<int> processed{0};
};

class hooked_processor_t : public io::area::area_processor_t {
 public:
  hooked_processor_t(std::shared_ptr<processor_hooks_t> hooks, std::string name)
      : m_hooks(std::move(hooks)), m_name(std::move(name)) {}
  void OnThreadEnter() override { ++m_hooks->entered; }
  std::string GetName() override { return m_name; }
  void Process(const io::area::area_ptr_t& area) override {
    m_hooks->process(area);
    ++m_hooks->processed;
  }

 private:
  std::shared_ptr<processor_hooks_t> m_hooks;
  std::string m_name;
};

class hooked_factory_t : public io::area::area_processor_t::factory_t {
 public:
  explicit hooked_factory_t(std::shared_ptr<processor_hooks_t> hooks, std::string name = "hooked")
      : m_hooks(std::move(hooks)), m_name(std::move(name)) {}
  std::shared_ptr<io::area::area_processor_t> Create() override {
    ++m_hooks->created;
    return std::make_shared<hooked_processor_t>(m_hooks, m_name);
  }
  std::string GetName() override { return m_name; }

 private:
  std::shared_ptr<processor_hooks_t> m_hooks;
  std::string m_name;
};

// Records the request ids it hears, in order, and whether the watched port
// had already failed when each arrived.
class recorder_cb_t : public io::area::async_area_processor_t::callback_t {
 public:
  explicit recorder_cb_t(std::shared_ptr<synch::i_completion_port> port = nullptr) : m_port(std::move(port)) {}
  void OnAreaProcessed(std::int32_t id) override {
    const bool late = m_port && m_port->is_failed();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_ids.push_back(id);
    if (late) ++m_late;
  }
  std::vector<std::int32_t> ids() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_ids;
  }
  std::size_t count() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_ids.size();
  }
  int late() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_late;
  }

 private:
  std::shared_ptr<synch::i_completion_port> m_port;
  mutable std::mutex m_mutex;
  std::vector<std::int32_t> m_ids;
  int m_late = 0;
};

// A gate the test opens: threads that reach it wait until then.
class latch_t {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
  }
  void open() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  int waiting() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_waiting;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
  int m_waiting = 0;
};

}  // namespace test
