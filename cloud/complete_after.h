// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pplx/pplxtasks.h>

namespace pplx_utils {

// A task that completes after delayMs on a timer of the HTTP library's
// thread pool; no thread waits meanwhile. With a token that can be
// cancelled, cancelling it ends the wait early, and the task still completes
// normally.
pplx::task<void> complete_after(unsigned int delayMs, const pplx::cancellation_token& token);

}  // namespace pplx_utils
