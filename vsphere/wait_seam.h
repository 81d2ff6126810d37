// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace kolvavi {

// Every pause and SOAP time-out of the vSphere client, in one place so that
// tests can shorten them. The values are process-wide and read at each use.
struct wait_times_t {
  std::int32_t loginRetryMs = 20000;     // between two login attempts
  std::int32_t operationRetryMs = 3000;  // after a failed operation, before the new login
  std::int32_t timeoutRetryMs = 30000;   // after a time-out fault, before the next attempt
  std::int32_t taskPollMs = 1000;        // between two state queries of a running task
  std::int32_t receiveTimeoutSec = 70;
  std::int32_t sendTimeoutSec = 70;
  std::int32_t connectTimeoutSec = 40;       // TCP connect and TLS handshake
  std::int32_t nfcWaitMs = 60000;            // one wait of the NFC host's daemon or channel for the socket
  std::int32_t nfcPauseMs = 200;             // between two NFC channel attempts after a wait ran out
  std::int32_t nfcReconnectPauseMs = 30000;  // before each later pass over the hosts of a datastore
};

wait_times_t get_wait_times();
// Returns the times in force before.
wait_times_t set_wait_times(const wait_times_t& times);

// The sleep behind every pause; tests replace it. Null restores the real
// sleep, which a stop event of the process ends within a second with the
// stop's reason.
using sleep_call_t = void (*)(std::int32_t milliseconds);
sleep_call_t SetSleepCall(sleep_call_t call);
void sleep_for_ms(std::int32_t milliseconds);

}  // namespace kolvavi
