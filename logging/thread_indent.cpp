// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/thread_indent.h"

#include <exception>

#include "core/exc/exceptions.h"
#include "core/util/format.h"

namespace logging {

namespace {

// Keeps a trace depth per thread in POSIX thread-specific storage, so threads sharing a counter do
// not disturb each other. The increment, decrement and read functions go through
// get_thread_indent_ptr, which creates the calling thread's cell on first use. The counter must
// outlive those calls, since its key finds the cell.
void free_cell(void* cell) { delete static_cast<std::int32_t*>(cell); }

}  // namespace

indent_counter_t::indent_counter_t() {
  const int rc = pthread_key_create(&m_key, &free_cell);
  if (rc != 0) throw exc::runtime_exc_t("Cannot create the thread indent storage. Error: %1.", util::to_str(rc));
}

indent_counter_t::~indent_counter_t() {
  // Deleting a key does not run its destructor function, so this thread's cell is freed by hand
  // while the key is still valid.
  free_cell(pthread_getspecific(m_key));
  pthread_setspecific(m_key, nullptr);
  pthread_key_delete(m_key);
}

std::int32_t* get_thread_indent_ptr(indent_counter_t& counter) {
  auto* cell = static_cast<std::int32_t*>(pthread_getspecific(counter.key()));
  if (cell != nullptr) return cell;
  cell = new std::int32_t(0);
  const int rc = pthread_setspecific(counter.key(), cell);
  if (rc != 0) {
    // The storage did not take the cell, so nothing else would free it.
    delete cell;
    throw exc::runtime_exc_t("Cannot store the thread indent. Error: %1.", util::to_str(rc));
  }
  return cell;
}

std::int32_t get_thread_indent(indent_counter_t& counter) noexcept {
  try {
    return *get_thread_indent_ptr(counter);
  } catch (const std::exception&) {
    return 0;
  }
}

void increment_thread_indent(indent_counter_t& counter) noexcept {
  try {
    ++*get_thread_indent_ptr(counter);
  } catch (const std::exception&) {
  }
}

void decrement_thread_indent(indent_counter_t& counter) noexcept {
  try {
    std::int32_t* cell = get_thread_indent_ptr(counter);
    // An unmatched decrement at 0 is dropped, so later increments still count from 0.
    if (*cell > 0) --*cell;
  } catch (const std::exception&) {
  }
}

}  // namespace logging
