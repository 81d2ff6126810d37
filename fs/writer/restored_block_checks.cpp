// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/writer/restored_block_checks.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"

namespace fslib {

// Compares restored data with the place or file size it should fill, and throws on a mismatch. The
// block check runs per block, the end check once the blocks are done; ThrowRunNotHeld only reports
// what its caller has already found. No state is kept between calls.
void CheckContentFillsPlace(const io::block::CFibBlock& block, std::uint64_t contentSize, const std::string& target) {
  const std::uint64_t length = block.GetIdentity().GetLength();
  // Empty content passes only for a place of length 0.
  if (contentSize == length) return;
  try {
    throw exc::runtime_exc_t(
        "Declared size of the data and the length of the supplied buffer are different. Declared data size: "
        "[%1]. Buffer length: [%2].",
        util::to_str(length), util::to_str(contentSize));
  } catch (const std::exception& e) {
    // The size text alone does not say which block of which target.
    exc::rethrow_with_trace("Block [%1] of file [%2] decodes to [%3] bytes; its place at offset [%4] is [%5] bytes long.",
                            util::to_str(block.GetIdentity().GetBlockId()), target, util::to_str(contentSize),
                            util::to_str(block.GetIdentity().GetOffset()), util::to_str(length), e);
  }
}

void ThrowRunNotHeld(std::uint64_t offset, std::uint64_t length, const std::string& target) {
  throw exc::runtime_exc_t(
      "The run of [%1] bytes at offset [%2] is not restored and the target file does not hold it. File: [%3].",
      util::to_str(length), util::to_str(offset), target);
}

void CheckRestoredEnd(std::uint64_t restoredEnd, const std::optional<std::uint64_t>& expectedEnd,
                      const std::shared_ptr<synch::i_completion_port>& port, const std::string& target) {
  // A null port counts as a job that has not failed, so the end is still checked. With a recorded
  // size of 100, ends of 90 and 110 both throw; without a recorded size nothing is compared.
  const bool failed = port && port->is_failed();
  if (expectedEnd && restoredEnd != *expectedEnd && !failed) {
    throw exc::runtime_exc_t(
        "The restored blocks of file [%1] end at offset [%2]; the file's recorded size is [%3] bytes.", target,
        util::to_str(restoredEnd), util::to_str(*expectedEnd));
  }
}

}  // namespace fslib
