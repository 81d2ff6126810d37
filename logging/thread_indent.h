// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pthread.h>

#include <cstdint>

namespace logging {

// The trace depth of each thread in one log: a cell per thread in
// thread-specific storage owned by the counter, created at 0 on first use
// and freed when its thread ends. Only the owning thread touches its cell,
// so no lock is needed.
class indent_counter_t {
 public:
  // Throws exc::runtime_exc_t when the platform has no thread-specific key left.
  indent_counter_t();
  // Frees the calling thread's cell and the key; cells of threads still
  // running are not reachable any more and stay with those threads.
  ~indent_counter_t();
  indent_counter_t(const indent_counter_t&) = delete;
  indent_counter_t& operator=(const indent_counter_t&) = delete;

  pthread_key_t key() const { return m_key; }

 private:
  pthread_key_t m_key;
};

// The calling thread's cell, created at 0 when missing; throws std::bad_alloc
// or exc::runtime_exc_t when it cannot be created.
std::int32_t* get_thread_indent_ptr(indent_counter_t& counter);
// These three never throw: without a cell the depth reads 0 and does not change.
std::int32_t get_thread_indent(indent_counter_t& counter) noexcept;
void increment_thread_indent(indent_counter_t& counter) noexcept;
// Never below 0.
void decrement_thread_indent(indent_counter_t& counter) noexcept;

}  // namespace logging
