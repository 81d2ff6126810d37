// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vsphere/wait_seam.h"

namespace vspheretest {

// Pauses of a few milliseconds in place of the client's seconds, and the
// given SOAP time-outs, while the object lives.
class short_waits_t {
 public:
  explicit short_waits_t(int socketTimeoutSec = 20) {
    kolvavi::wait_times_t times;
    times.loginRetryMs = 10;
    times.operationRetryMs = 10;
    times.timeoutRetryMs = 10;
    times.taskPollMs = 10;
    times.receiveTimeoutSec = socketTimeoutSec;
    times.sendTimeoutSec = socketTimeoutSec;
    times.connectTimeoutSec = socketTimeoutSec;
    m_previous = kolvavi::set_wait_times(times);
  }
  ~short_waits_t() { kolvavi::set_wait_times(m_previous); }
  short_waits_t(const short_waits_t&) = delete;
  short_waits_t& operator=(const short_waits_t&) = delete;

 private:
  kolvavi::wait_times_t m_previous;
};

}  // namespace vspheretest
