// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "core/synch/stop_waitable.h"

// Whether a stop event's waitable object wakes a waiter now, asked the way
// a waiter of each build asks: its descriptor polled, or its handle waited on.
#ifdef _WIN32
#include "core/win/win_event.h"

namespace testsupport {
inline bool waitable_wakes(const std::shared_ptr<synch::stop_waitable_event_t>& evt) {
  const win::handle_t handle = evt->GetHandle();
  return win::wait_for_any_event(handle, handle, 0) == 0;
}
}  // namespace testsupport
#else
#include <poll.h>

#include <cstdint>
#include <vector>

namespace testsupport {
inline bool waitable_wakes(const std::shared_ptr<synch::stop_waitable_event_t>& evt) {
  std::vector<std::int32_t> fds;
  evt->GetWaitDescriptors(fds);
  pollfd p{fds.at(0), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}
}  // namespace testsupport
#endif
