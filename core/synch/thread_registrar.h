// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace synch {

// Registration of a running thread with whoever watches threads (the log's
// thread-state collection, for thread records and hang reports). core lies
// below the log and cannot name it: the logging library installs its
// registrar at start-up (logging::InstallCoreServices); until one is
// installed threads are not registered.
class i_thread_registrar_t {
 public:
  // Ends the registration when released.
  class i_registration_t {
   public:
    virtual ~i_registration_t() = default;
  };

  virtual ~i_thread_registrar_t() = default;
  // Called first thing on the new thread, released when its body ends.
  // Failures are thrown: the body does not run.
  virtual std::unique_ptr<i_registration_t> register_thread(const std::string& role, std::uint64_t parentThreadId) = 0;
};

// Returns the previous registrar; null puts back the one that registers nothing.
std::shared_ptr<i_thread_registrar_t> set_thread_registrar(std::shared_ptr<i_thread_registrar_t> registrar);

// The calling thread, through the installed registrar; null when none is installed.
std::unique_ptr<i_thread_registrar_t::i_registration_t> register_current_thread(const std::string& role,
                                                                                std::uint64_t parentThreadId);

}  // namespace synch
