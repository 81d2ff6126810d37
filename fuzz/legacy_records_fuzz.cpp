// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces of a legacy storage's directory read from stored bytes on their own: the free
// blocks table, the block reference records of one FIB (with and without the deduplication
// index, whole or first-only), the block relocation's read of a stored block, the packed digest
// record, and the two legacy exceptions rebuilt from their payloads. The first byte chooses.
// Invariants: a failure is one of the program's exceptions (or the logic error of a packed
// digest of the wrong size); nothing read claims more records or bytes than the input holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs/block_records.h"
#include "StgLib/stglib/kolvafs/block_relocator.h"
#include "StgLib/stglib/kolvafs/free_blocks.h"
#include "StgLib/stglib/kolvafs/storage.h"
#include "StgLib/stglib/kolvafs_exceptions.h"
#include "core/exc/exceptions.h"
#include "tests/support/mem_file_dev.h"
#include "fuzz/support/fuzz_support.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

class relocation_probe_t : public stglib::kolvafs::block_relocator_t {
 public:
  using block_relocator_t::RelocateBlock;
  void Relocate(stglib::kolvafs::stg_stream_t&, std::uint64_t&) override {}
};

struct input_t {
  input_t(const std::uint8_t* data, std::size_t size)
      : device(std::make_shared<testsupport::mem_file_dev_t>(std::string(reinterpret_cast<const char*>(data), size))),
        stream(device) {}
  std::shared_ptr<testsupport::mem_file_dev_t> device;
  stglib::kolvafs::stg_stream_t stream;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const std::uint8_t* body = data + 1;
  const std::size_t length = size - 1;
  try {
    switch (selector % 6) {
      case 0: {
        input_t input(body, length);
        stglib::kolvafs::freeblocks_table_t table;
        try {
          table.parse(input.stream);
        } catch (const exc::exc_base_t&) {
        }
        check(table.count() * stglib::kolvafs::freeblocks_table_t::kRecordSize <= length);
        break;
      }
      case 1: {
        input_t input(body, length);
        const stglib::kolvafs::block_record_format_t format((selector & 8) ? 32 : 16);
        stglib::kolvafs::dedup_index_t index;
        std::vector<stglib::kolvafs::datablock_ptr_t> blocks;
        const std::uint64_t count = length >= 4 ? (body[0] | (body[1] << 8) | (body[2] << 16)) : 0;
        try {
          stglib::kolvafs::fib_blocks_reader_t::parse(input.stream, count, blocks, format, (selector & 16) != 0,
                                                      (selector & 32) ? &index : nullptr);
        } catch (const exc::exc_base_t&) {
        }
        check(blocks.size() * format.record_size() <= length);
        break;
      }
      case 2: {
        input_t input(body, length);
        std::uint64_t oldEnd = 0;
        std::uint64_t newOffset = 0;
        stglib::kolvafs::stgrefs_t refs;
        refs.add(0);
        relocation_probe_t::RelocateBlock(input.stream, 0, refs, oldEnd, newOffset);
        check(oldEnd <= length && newOffset == length);
        check(input.device->bytes.size() == length + oldEnd);
        break;
      }
      case 3: {
        stglib::kolvafs::storage_t storage(nullptr, stglib::kolvafs::stglog::stglog_policy_t(), "md5");
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        stglib::kolvafs::digest_t digest;
        try {
          storage.UnpackDigestRecord(std::vector<std::uint8_t>(body, body + length), first, digest, second);
          check(digest.size() == 16);
        } catch (const std::logic_error&) {
        }
        break;
      }
      default: {
        auto payload = std::make_shared<exc::blob_t>(length);
        for (std::size_t i = 0; i < length; ++i) (*payload)[i] = static_cast<char>(body[i]);
        try {
          if (selector % 6 == 4)
            stglib::kolvafs::stg_corrupted_exc_t::CSerializer().Throw(payload);
          else
            stglib::kolvafs::incompat_backupver_exc_t::CSerializer().Throw(payload);
        } catch (const stglib::kolvafs::stg_corrupted_exc_t& e) {
          check(e.get_text().size() + 4 <= length);
        } catch (const stglib::kolvafs::incompat_backupver_exc_t& e) {
          check(e.get_text().empty());
        }
        break;
      }
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
