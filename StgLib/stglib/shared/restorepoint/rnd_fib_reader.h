// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "io/block/block_identity.h"
#include "io/block/fib_block.h"
#include "io/disk/disk.h"

namespace alglib::calc {
class md5_batch_engine_t;
class md5_gatherer_t;
}  // namespace alglib::calc
namespace crypto {
class CKeySetCollection;
}
namespace io {
class ICompressor;
}
namespace stglib::shared {
class IBlockReader;
class IFileRestorePoint;
}  // namespace stglib::shared

namespace restore {

// Makes the area reader of a whole restored file from its restore point and block reader.
using fib_area_reader_maker_t = std::function<std::shared_ptr<io::area::area_read_dev_t>(
    const std::shared_ptr<stglib::shared::IFileRestorePoint>&, const std::shared_ptr<stglib::shared::IBlockReader>&)>;
// The file restore stream lies above this library: the restore engine installs its maker here at
// start-up. Without one, readers make no area reader and their callers read through Read.
void SetFibAreaReaderMaker(fib_area_reader_maker_t maker);

// Fails naming a block that the file's recorded size covers and that no layer of the restore
// point holds, the point reaching a full backup: the blocks end before the size.
[[noreturn]] void ThrowMissingBlock(stglib::shared::IFileRestorePoint& restorePoint, std::uint64_t blockId);

// A restored file as a read-only random-access disk.
class IRndFibReader : public io::disk::disk_t {
 public:
  // The bytes of the range that lie inside the file, decrypted and decompressed; fewer than
  // asked when the range crosses the end of the file.
  virtual std::uint64_t ReadAvailable(std::uint64_t offset, void* buffer, std::uint64_t size) = 0;
  // The block as the block reader gives it: not decrypted, not decompressed, not cached.
  virtual io::block::fib_block_ref_t ReadBlock(std::uint64_t blockId) = 0;
  virtual std::uint64_t GetFibSize() = 0;
};

// One file of a restore point read at any byte range: sparse blocks read as zeros, encrypted
// blocks are decrypted with the key sets, compressed ones converted by the decompressor, and each
// decoded block is checked against its recorded MD5 digest (the text of the whole-file restore's
// check). The block most recently decoded is kept for the next read, so a walk in pieces smaller
// than a block decodes and checks each block once.
//
// Once the caller has read two blocks in a row, a few worker threads read, decode and check the
// next blocks ahead of it (a bounded window), so the check overlaps the caller's own work and the disk;
// a block's failure reaches the caller, with the same text, only when it reads that block. A read
// elsewhere drops the window. Each block is still decoded and checked once on its way to the
// caller. The decompressor must allow conversions from several threads at once (the library's
// compressors do). The block reader is only ever used by one thread at a time. One caller thread
// at a time.
class CRndFibReader : public IRndFibReader {
 public:
  // Reads through a restore point block reader over the restore point.
  CRndFibReader(std::shared_ptr<stglib::shared::IFileRestorePoint> restorePoint,
                std::shared_ptr<io::ICompressor> decompressor, std::shared_ptr<crypto::CKeySetCollection> keySets);
  CRndFibReader(std::shared_ptr<stglib::shared::IFileRestorePoint> restorePoint,
                std::shared_ptr<stglib::shared::IBlockReader> blockReader,
                std::shared_ptr<io::ICompressor> decompressor, std::shared_ptr<crypto::CKeySetCollection> keySets);
  ~CRndFibReader() override;

  // Exactly size bytes, or an error naming the count read.
  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  // Always refused.
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  std::uint64_t GetDiskSize() override;
  std::string GetPath4Log() override { return m_name; }
  // 0, logged, when the size cannot be had.
  std::uint64_t SafeGetDiskSize4Log() override;
  // A cursor over the blocks the restore point holds; the others read as sparse.
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> TryCreateTracker(
      std::uint64_t dataSize, std::uint64_t blockSize, const std::shared_ptr<io::ctk::ICtkSpec>& spec,
      const std::shared_ptr<io::CCoutMultiplexor>& notificationSink) override;
  // The file restore stream over the restore point and the block reader when the block size is
  // the file's own; empty otherwise, and when no maker is installed. The flag is always false.
  std::shared_ptr<io::area::area_read_dev_t> TryCreateReader(std::uint64_t startOffset, std::uint64_t blockSize,
                                                             const std::shared_ptr<void>& companion,
                                                             bool& flag) override;
  // Always refused.
  void Resize(std::uint64_t newSize) override;
  // The "DefinedBlocksMask" property of the item, for its own block size only.
  std::shared_ptr<cnt::CBlocksBitMask> TryCreateDefinedBlockMask(std::uint64_t blockSize) override;

  std::uint64_t ReadAvailable(std::uint64_t offset, void* buffer, std::uint64_t size) override;
  io::block::fib_block_ref_t ReadBlock(std::uint64_t blockId) override;
  std::uint64_t GetFibSize() override { return GetDiskSize(); }

  std::shared_ptr<stglib::shared::IFileRestorePoint> GetRestorePoint() const { return m_restorePoint; }
  // On by default; off only to measure what the check costs.
  void SetDigestCheck(bool enabled) { m_verifyDigests = enabled; }
  // On by default; off decodes every block on the caller's thread as it is reached.
  void SetCheckAhead(bool enabled);

  // The whole file into `buffer`, which holds GetFibSize() bytes, as Read(0, GetFibSize(), buffer)
  // gives it: the caller and a few worker threads each take the next run of blocks, decode it,
  // digest its blocks side by side in one batch and copy them into place, so that the digests and
  // the first touch of the buffer's pages spread over the threads. Memory beyond the buffer stays
  // at a run per thread. When blocks fail, the first failing block in file order fails the call,
  // with the text Read gives it.
  void ReadWhole(void* buffer);

  // Worker threads and blocks of the window ahead of a sequential reader.
  static constexpr std::uint32_t kCheckAheadThreads = 3;
  static constexpr std::uint32_t kCheckAheadBlocks = 6;
  // The most bytes of blocks one thread of ReadWhole decodes before it digests them.
  static constexpr std::uint64_t kWholeReadRunBytes = 8 << 20;

 private:
  class check_ahead_t;

  io::block::fib_block_ref_t FetchBlock(std::uint64_t blockId, const io::block::fib_block_ref_t& last);
  // Reads, decodes and, unless told not to, checks one block; safe on any thread.
  io::block::fib_block_ref_t DecodeBlock(std::uint64_t blockId, bool verify = true);
  // ReadWhole's work on the blocks [first, end): decoded, checked, copied into `out` at their offsets.
  void ReadRunInto(std::uint64_t first, std::uint64_t end, std::uint64_t fileSize, char* out,
                   alglib::calc::md5_batch_engine_t& engine);

  std::string m_name;
  std::shared_ptr<stglib::shared::IFileRestorePoint> m_restorePoint;
  std::shared_ptr<stglib::shared::IBlockReader> m_blockReader;
  io::block::fib_block_ref_t m_lastBlock;
  io::block::block_geometry_t m_geometry;
  std::shared_ptr<io::ICompressor> m_decompressor;
  std::shared_ptr<crypto::CKeySetCollection> m_keySets;
  std::atomic<bool> m_verifyDigests{true};
  // The workers ahead and the caller digest the blocks they decode at the same time together.
  std::shared_ptr<alglib::calc::md5_gatherer_t> m_gatherer;
  // Around every use of the block reader and the restore point's block lookups.
  std::mutex m_blockReaderLock;
  bool m_checkAhead = true;
  // The block a sequential reader reaches next; none before the first read, so that a read of
  // one block alone (a header, say) starts no work ahead.
  std::uint64_t m_expectedBlock = ~std::uint64_t{0};
  // Last, so that its workers stop before anything they use goes.
  std::unique_ptr<check_ahead_t> m_ahead;
};

}  // namespace restore
