// SPDX-License-Identifier: GPL-3.0-or-later
// Checks every writer of restored blocks makes, whatever it writes into: a file
// or a disk. Each throws with the texts a user reads for the target.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/synch/completion_port.h"
#include "io/block/fib_block.h"

namespace fslib {

// A block's content must fill its place exactly: more bytes would overwrite the
// next block, fewer would leave stale bytes in it.
void CheckContentFillsPlace(const io::block::CFibBlock& block, std::uint64_t contentSize, const std::string& target);

// A run the restore skips must be one the target already holds.
[[noreturn]] void ThrowRunNotHeld(std::uint64_t offset, std::uint64_t length, const std::string& target);

// The target was made at its full size: blocks that stopped early would leave its last bytes
// as they were, and it would pass for restored. A job that failed already ended early for that
// reason, which needs no second report.
void CheckRestoredEnd(std::uint64_t restoredEnd, const std::optional<std::uint64_t>& expectedEnd,
                      const std::shared_ptr<synch::i_completion_port>& port, const std::string& target);

}  // namespace fslib
