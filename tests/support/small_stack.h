// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>

#include "tests/support/time_bounds.h"

namespace testsupport {

// A stack that a walk recursing once per level of a deep input overflows within a few thousand
// levels, while an iterative walk needs a small part of it. Sanitizers widen every frame.
inline constexpr std::size_t kSmallStackBytes = 64 * 1024;

// Runs `body` on a thread of its own whose stack holds `bytes` (times the sanitizer slowdown) and
// waits for it; an exception `body` throws is thrown on here. A body that overflows the stack
// ends the test program, as it would end the real one.
inline void run_on_small_stack(const std::function<void()>& body, std::size_t bytes = kSmallStackBytes) {
  struct call_t {
    const std::function<void()>* body;
    std::exception_ptr error;
  } call{&body, nullptr};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) throw std::runtime_error("pthread_attr_init failed");
  pthread_attr_setstacksize(&attributes, bytes * static_cast<std::size_t>(kSanitizerSlowdown));
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        auto* running = static_cast<call_t*>(argument);
        try {
          (*running->body)();
        } catch (...) {
          running->error = std::current_exception();
        }
        return nullptr;
      },
      &call);
  pthread_attr_destroy(&attributes);
  if (created != 0) throw std::runtime_error("pthread_create failed");
  pthread_join(thread, nullptr);
  if (call.error) std::rethrow_exception(call.error);
}

}  // namespace testsupport
