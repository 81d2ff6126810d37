// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/apartments/mta/mta_proxy.h"

#include "logging/channels.h"

namespace backup::mta {

void LogDestroyFailure(const char* text, const std::exception& e) noexcept {
  if (text == nullptr) return;
  try {
    logging::channels::stg().error_exc(text, e);
  } catch (...) {
    // A destructor's report is all that is lost.
  }
}

}  // namespace backup::mta
