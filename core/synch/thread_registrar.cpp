// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/thread_registrar.h"

#include <atomic>

namespace synch {
namespace {

// Never destroyed: threads may still end while statics are torn down.
std::atomic<std::shared_ptr<i_thread_registrar_t>>& installed_registrar() {
  static auto* registrar = new std::atomic<std::shared_ptr<i_thread_registrar_t>>();
  return *registrar;
}

}  // namespace

std::shared_ptr<i_thread_registrar_t> set_thread_registrar(std::shared_ptr<i_thread_registrar_t> registrar) {
  return installed_registrar().exchange(std::move(registrar));
}

std::unique_ptr<i_thread_registrar_t::i_registration_t> register_current_thread(const std::string& role,
                                                                                std::uint64_t parentThreadId) {
  const std::shared_ptr<i_thread_registrar_t> registrar = installed_registrar().load();
  if (!registrar) return nullptr;
  return registrar->register_thread(role, parentThreadId);
}

}  // namespace synch
