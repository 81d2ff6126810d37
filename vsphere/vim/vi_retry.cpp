// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/vim/vi_retry.h"

#include <exception>

#include "core/synch/stop_evt_collection.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "vsphere/vim/soap_exc.h"
#include "vsphere/wait_seam.h"

namespace kolvavi::detail {

void run_attempts(int attempts, const std::function<void()>& attempt, const std::function<std::string()>& name,
                  const std::function<void()>& relogin) {
  std::string lastFailure;
  for (int number = 1;; ++number) {
    const bool last = number >= attempts;
    try {
      attempt();
      return;
    } catch (const std::exception& e) {
      // A stopped process tries no more: the stop is what the caller hears of.
      synch::throw_if_stopped();
      const auto* soapFailure = dynamic_cast<const IViSoapExc*>(&e);
      if (soapFailure != nullptr && soapFailure->IsTimeout()) {
        if (last) throw;
        sleep_for_ms(get_wait_times().timeoutRetryMs);
        continue;
      }
      if (e.what() != nullptr) lastFailure = e.what();
      logging::channels::vim().trace(util::str_format("Operation '%1' failed: '%2'. Retrying...", name(), lastFailure));
      sleep_for_ms(get_wait_times().operationRetryMs);
      // A failed login replaces the operation's failure and ends the run.
      if (relogin) relogin();
      if (last) throw;
    }
  }
}

}  // namespace kolvavi::detail
