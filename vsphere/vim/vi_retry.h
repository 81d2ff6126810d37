// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

namespace kolvavi::detail {

// The retry rule both runners follow, the connection's own requests and
// the operations run over it: a time-out fault waits and tries again; any
// other failure is logged, waits, logs in again (`relogin`, empty for the
// connection's own requests, which make no new login) and tries again. The
// last failure reaches the caller unchanged.
void run_attempts(int attempts, const std::function<void()>& attempt, const std::function<std::string()>& name,
                  const std::function<void()>& relogin);

}  // namespace kolvavi::detail
