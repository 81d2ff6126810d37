// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "io/confirmation_error.h"

namespace exc {

// Collects the failures of a retried operation so that, on giving up, one
// error can carry them all. Add, HasErrors and RaiseAll may be called from
// several threads; the mutex is not recursive.
class exc_accum_t {
 public:
  // One collected failure: the caught exception's what() text as one line,
  // optionally followed by a user-visible line.
  class exc_entry_t {
   public:
    explicit exc_entry_t(const std::exception& e);
    exc_entry_t(const std::string& message, const std::exception& e);
    std::string GetText() const { return m_exception.what(); }

   private:
    exc_base_t m_exception;
  };

  exc_accum_t() = default;
  exc_accum_t(const exc_accum_t&) = delete;
  exc_accum_t& operator=(const exc_accum_t&) = delete;

  void Add(const std::exception& e);
  void Add(const std::string& message, const std::exception& e);
  // "%1" of the template filled with the argument.
  void Add(const std::string& format, const std::string& argument, const std::exception& e);
  bool HasErrors() const;

  // Always throws a runtime_exc_t whose text is the prefix (when not empty)
  // and every entry, each between "{" and "}" and separated by trace marks.
  [[noreturn]] void RaiseAll(const std::string& prefix) const;
  [[noreturn]] void RaiseAll() const { RaiseAll(std::string()); }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<exc_entry_t>> m_entries;
};

}  // namespace exc
