// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace alglib::transmission {

// Ends a process whose pipeline has hung for good, leaving no core file or
// crash dump of its whole address space behind.
[[noreturn]] void EndHungProcess();

}  // namespace alglib::transmission
