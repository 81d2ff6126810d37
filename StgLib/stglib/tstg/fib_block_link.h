// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace stglib::tstg {

class IIntFib;
class IPatch;

// Makes the FIB's block `blockId` the patch's as well, by reference to the stored block instead
// of a copy of its data. Both must keep their blocks in one blocks store: a storage block id of
// another storage would name other bytes.
void LinkFibBlockIntoPatch(IIntFib& fib, std::uint64_t blockId, IPatch& patch);

}  // namespace stglib::tstg
