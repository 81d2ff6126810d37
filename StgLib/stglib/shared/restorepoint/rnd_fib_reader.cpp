// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/restorepoint/rnd_fib_reader.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point_reader.h"
#include "compression/md5_batch_engine.h"
#include "compression/md5_digest_value.h"
#include "compression/md5_gatherer.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "crypto/crypter/block_crypter.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/cnt/defined_blocks_mask.h"
#include "io/cnt/props_dictionary.h"
#include "io/ctk/ctk_cursor.h"
#include "logging/channels.h"
#include "logging/exc_report.h"
#include "transfer/block_digest_check.h"

namespace restore {

namespace {

struct fib_area_reader_maker_slot_t {
  std::mutex lock;
  fib_area_reader_maker_t maker;
};

// A function-local static: it exists before the first install, whichever library asks first.
fib_area_reader_maker_slot_t& FibAreaReaderMakerSlot() {
  static fib_area_reader_maker_slot_t slot;
  return slot;
}

// A decoded block whose bytes the digest check compares with an MD5 digest it carries; the check
// passes the others.
bool HasCheckedDigest(const io::block::CDataBlock& data) {
  return data.HasDigest() && !data.IsEncrypted() && data.GetCompression() == io::block::kCompressionNone &&
         data.CopyDigest().size() == digest::SMd5DigestValue::kSize;
}

// Joins the threads it holds when it goes, however the scope ends.
class thread_joiner_t {
 public:
  explicit thread_joiner_t(std::vector<std::thread>& threads) : m_threads(threads) {}
  ~thread_joiner_t() {
    for (std::thread& thread : m_threads)
      if (thread.joinable()) thread.join();
  }
  thread_joiner_t(const thread_joiner_t&) = delete;
  thread_joiner_t& operator=(const thread_joiner_t&) = delete;

 private:
  std::vector<std::thread>& m_threads;
};

}  // namespace

// The window of blocks ahead of a sequential reader, and the workers that fill it. Workers take
// the lowest queued block first; a slot dropped while its worker runs is finished and thrown away
// by that worker, so memory stays bounded by the window plus one block per worker.
class CRndFibReader::check_ahead_t {
 public:
  using decode_t = std::function<io::block::fib_block_ref_t(std::uint64_t)>;

  explicit check_ahead_t(decode_t decode) : m_decode(std::move(decode)) {}

  ~check_ahead_t() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_stopping = true;
      m_window.clear();
    }
    m_work.notify_all();
    for (std::thread& worker : m_workers) worker.join();
  }

  // The block once its worker has finished with it, or its failure; empty when the window does
  // not hold it. The slot and every slot before it leave the window.
  io::block::fib_block_ref_t Take(std::uint64_t blockId) {
    std::unique_lock<std::mutex> lock(m_lock);
    const auto found = std::find_if(m_window.begin(), m_window.end(),
                                    [blockId](const slot_ptr_t& slot) { return slot->blockId == blockId; });
    if (found == m_window.end()) return io::block::fib_block_ref_t();
    const slot_ptr_t slot = *found;
    m_window.erase(m_window.begin(), found + 1);
    if (slot->state == slot_t::kQueued) {
      // Nobody has started it: the caller decodes it itself rather than wait.
      return io::block::fib_block_ref_t();
    }
    // Rather than idle while a worker that may not even have a core finishes it, the caller
    // decodes the next blocks nobody has started.
    while (slot->state != slot_t::kDone) {
      const slot_ptr_t queued = FirstQueued();
      if (queued)
        Run(queued, lock);
      else
        m_done.wait(lock);
    }
    if (slot->error) std::rethrow_exception(slot->error);
    return slot->block;
  }

  // The window becomes the blocks [first, end): slots outside it are dropped, missing ones queued.
  void Plan(std::uint64_t first, std::uint64_t end) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      while (!m_window.empty() && m_window.front()->blockId < first) m_window.pop_front();
      while (!m_window.empty() && m_window.back()->blockId >= end) m_window.pop_back();
      std::uint64_t next = m_window.empty() ? first : m_window.back()->blockId + 1;
      if (!m_window.empty() && m_window.front()->blockId != first) {
        m_window.clear();
        next = first;
      }
      for (; next < end; ++next) {
        auto slot = std::make_shared<slot_t>();
        slot->blockId = next;
        m_window.push_back(std::move(slot));
      }
      try {
        while (m_workers.size() < kCheckAheadThreads && m_workers.size() < m_window.size())
          m_workers.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        // Fewer workers, or none: Take leaves a block nobody started to the caller.
      }
    }
    m_work.notify_all();
  }

  // Drops the window; with `wait`, returns once no worker decodes any more.
  void Clear(bool wait) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_window.clear();
    if (wait) m_done.wait(lock, [&] { return m_running == 0; });
  }

 private:
  struct slot_t {
    enum state_t { kQueued, kRunning, kDone };
    std::uint64_t blockId = 0;
    state_t state = kQueued;
    io::block::fib_block_ref_t block;
    std::exception_ptr error;
  };
  using slot_ptr_t = std::shared_ptr<slot_t>;

  // The lowest block of the window nobody has started; under the lock.
  slot_ptr_t FirstQueued() const {
    for (const slot_ptr_t& candidate : m_window)
      if (candidate->state == slot_t::kQueued) return candidate;
    return nullptr;
  }

  // Decodes the slot's block outside the lock; `lock` is held on entry and on return.
  void Run(const slot_ptr_t& slot, std::unique_lock<std::mutex>& lock) {
    slot->state = slot_t::kRunning;
    ++m_running;
    lock.unlock();
    io::block::fib_block_ref_t block;
    std::exception_ptr error;
    try {
      block = m_decode(slot->blockId);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    slot->block = std::move(block);
    slot->error = std::move(error);
    slot->state = slot_t::kDone;
    --m_running;
    m_done.notify_all();
  }

  void Work() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      slot_ptr_t slot;
      m_work.wait(lock, [&] { return m_stopping || (slot = FirstQueued()) != nullptr; });
      if (m_stopping) return;
      Run(slot, lock);
    }
  }

  decode_t m_decode;
  std::mutex m_lock;
  std::condition_variable m_work;
  std::condition_variable m_done;
  std::deque<slot_ptr_t> m_window;
  std::vector<std::thread> m_workers;
  std::uint32_t m_running = 0;
  bool m_stopping = false;
};

void SetFibAreaReaderMaker(fib_area_reader_maker_t maker) {
  fib_area_reader_maker_slot_t& slot = FibAreaReaderMakerSlot();
  std::lock_guard<std::mutex> guard(slot.lock);
  slot.maker = std::move(maker);
}

void ThrowMissingBlock(stglib::shared::IFileRestorePoint& restorePoint, std::uint64_t blockId) {
  const std::uint64_t blockSize = restorePoint.GetStdBlockSize();
  const std::uint64_t fileSize = restorePoint.GetFileSize();
  const std::uint64_t offset = blockSize != 0 && blockId <= fileSize / blockSize ? blockId * blockSize : fileSize;
  const std::uint64_t length = std::min(blockSize, fileSize - offset);
  throw exc::runtime_exc_t(
      "Block [%1] of file [%2] is missing from the backup: the file's recorded size [%3] covers it at offset [%4], "
      "length [%5], and no block of the backup holds it.",
      util::to_str(blockId), restorePoint.GetFileName(), util::to_str(fileSize), util::to_str(offset),
      util::to_str(length));
}

CRndFibReader::CRndFibReader(std::shared_ptr<stglib::shared::IFileRestorePoint> restorePoint,
                             std::shared_ptr<io::ICompressor> decompressor,
                             std::shared_ptr<crypto::CKeySetCollection> keySets)
    : CRndFibReader(restorePoint, std::make_shared<stglib::shared::CFileRestorePointReader>(restorePoint),
                    std::move(decompressor), std::move(keySets)) {}

CRndFibReader::CRndFibReader(std::shared_ptr<stglib::shared::IFileRestorePoint> restorePoint,
                             std::shared_ptr<stglib::shared::IBlockReader> blockReader,
                             std::shared_ptr<io::ICompressor> decompressor,
                             std::shared_ptr<crypto::CKeySetCollection> keySets)
    : m_name(restorePoint->GetFileName()),
      m_restorePoint(std::move(restorePoint)),
      m_blockReader(std::move(blockReader)),
      m_geometry(m_restorePoint->GetStdBlockSize()),
      m_decompressor(std::move(decompressor)),
      m_keySets(std::move(keySets)),
      m_gatherer(std::make_shared<alglib::calc::md5_gatherer_t>()) {}

CRndFibReader::~CRndFibReader() {
  // The workers use everything below.
  m_ahead.reset();
  m_lastBlock.Release();
  m_keySets.reset();
  m_decompressor.reset();
  m_blockReader.reset();
  m_restorePoint.reset();
}

void CRndFibReader::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  const std::uint64_t read = ReadAvailable(offset, buffer, size);
  if (read < size)
    throw exc::runtime_exc_t("Only '%1' bytes were read from item '%2' ( size of the requested data: '%3' ).", read,
                             m_name, size);
}

void CRndFibReader::Write(std::uint64_t, std::uint64_t, const void*) {
  throw exc::runtime_exc_t("FIB item '%1' does not support update operations.", m_name);
}

std::uint64_t CRndFibReader::GetDiskSize() { return m_restorePoint->GetFileSize(); }

std::uint64_t CRndFibReader::SafeGetDiskSize4Log() {
  try {
    return GetDiskSize();
  } catch (const std::exception& e) {
    logging::log_exception(e);
    return 0;
  }
}

std::shared_ptr<io::ctk::ctk_tracker_cursor_t> CRndFibReader::TryCreateTracker(
    std::uint64_t dataSize, std::uint64_t blockSize, const std::shared_ptr<io::ctk::ICtkSpec>&,
    const std::shared_ptr<io::CCoutMultiplexor>&) {
  try {
    auto mask = std::make_shared<cnt::CBlocksBitMask>(dataSize, blockSize, false);
    // The restore point marks blocks of its own size; each marks the bytes it covers here.
    const std::shared_ptr<cnt::CBlocksBitMask> initialized = m_restorePoint->GetInitializedBlocksMask();
    const std::uint64_t fileSize = m_restorePoint->GetFileSize();
    const std::uint64_t stdBlockSize = m_geometry.GetBlockSize();
    for (std::uint64_t block = 0; initialized && block < initialized->GetBitsCount(); ++block) {
      if (!initialized->GetBit(block)) continue;
      const std::uint64_t start = block * stdBlockSize;
      if (start >= dataSize) break;
      const std::uint64_t end = std::min({start + stdBlockSize, fileSize, dataSize});
      if (end > start) mask->SetByteRange(start, end - start, true);
    }
    auto tracker = std::make_shared<io::ctk::bitmap_tracker_t>(true, mask);
    return std::make_shared<io::ctk::default_ctk_tracker_cursor_t>(tracker, blockSize, dataSize);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create sparse tracker for item '%1' (internal FIB).", m_name, e);
  }
}

void CRndFibReader::Resize(std::uint64_t) { throw exc::runtime_exc_t("CRndFibReader::Resize: Not supported"); }

std::shared_ptr<io::area::area_read_dev_t> CRndFibReader::TryCreateReader(std::uint64_t, std::uint64_t blockSize,
                                                                          const std::shared_ptr<void>&, bool& flag) {
  flag = false;
  if (blockSize != m_geometry.GetBlockSize()) {
    logging::channels::stg().info(util::str_format(
        "Unable to use default area reader for FIB '%1': standard block size '%2' differs from the specified one '%3'.",
        m_name, util::to_str(m_geometry.GetBlockSize()), util::to_str(blockSize)));
    return nullptr;
  }
  // The area reader uses the block reader without our lock: no worker may be using it.
  if (m_ahead) m_ahead->Clear(true);
  fib_area_reader_maker_t maker;
  {
    fib_area_reader_maker_slot_t& slot = FibAreaReaderMakerSlot();
    std::lock_guard<std::mutex> guard(slot.lock);
    maker = slot.maker;
  }
  return maker ? maker(m_restorePoint, m_blockReader) : nullptr;
}

std::shared_ptr<cnt::CBlocksBitMask> CRndFibReader::TryCreateDefinedBlockMask(std::uint64_t blockSize) {
  if (blockSize != m_geometry.GetBlockSize()) {
    logging::channels::stg().warning(util::str_format(
        "Unable to create defined blocks mask: standard block size [%1] differs from the specified one [%2].",
        m_geometry.GetBlockSize(), blockSize));
    return nullptr;
  }
  const std::shared_ptr<cnt::CPropsDictionary> props = m_restorePoint->GetProps();
  try {
    const auto defined = backup::CDefinedBlocksMask::LoadFromProps(*props);
    return defined ? defined->GetMask() : nullptr;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to obtain defined blocks mask from properties bag.", e);
  }
}

io::block::fib_block_ref_t CRndFibReader::ReadBlock(std::uint64_t blockId) {
  std::lock_guard<std::mutex> guard(m_blockReaderLock);
  return m_blockReader->ReadBlock(blockId);
}

void CRndFibReader::SetCheckAhead(bool enabled) {
  m_checkAhead = enabled;
  if (!enabled) m_ahead.reset();
}

io::block::fib_block_ref_t CRndFibReader::FetchBlock(std::uint64_t blockId, const io::block::fib_block_ref_t& last) {
  if (!last.IsEmpty() && last->GetIdentity().GetBlockId() == blockId) return last;
  if (!m_checkAhead) return DecodeBlock(blockId);
  const bool sequential = blockId == m_expectedBlock;
  m_expectedBlock = blockId + 1;
  io::block::fib_block_ref_t block;
  if (m_ahead) block = m_ahead->Take(blockId);
  if (block.IsEmpty()) block = DecodeBlock(blockId);
  if (sequential) {
    if (!m_ahead) m_ahead = std::make_unique<check_ahead_t>([this](std::uint64_t id) { return DecodeBlock(id); });
    const std::uint64_t blocks = m_geometry.GetBlocksCount(m_restorePoint->GetFileSize());
    m_ahead->Plan(blockId + 1, std::min<std::uint64_t>(blocks, blockId + 1 + kCheckAheadBlocks));
  } else if (m_ahead) {
    m_ahead->Clear(false);
  }
  return block;
}

io::block::fib_block_ref_t CRndFibReader::DecodeBlock(std::uint64_t blockId, bool verify) {
  io::block::fib_block_ref_t block;
  std::uint64_t fileSize = 0;
  {
    std::lock_guard<std::mutex> guard(m_blockReaderLock);
    fileSize = m_restorePoint->GetFileSize();
    if (!m_blockReader->IsBlockInitialized(blockId) && m_restorePoint->IsCompleted())
      ThrowMissingBlock(*m_restorePoint, blockId);
    block = m_blockReader->ReadBlock(blockId);
    // Loaded here: a block that loads on first use would read the storage outside the lock.
    if (!block->IsSparse()) block->GetDataBlock().GetContentBuf();
  }
  const std::uint64_t place = m_geometry.GetBlockLength(blockId, fileSize);
  if (block->IsSparse()) {
    // Its zeros are copied by the place: a block of another length means the recorded sizes of the
    // file's blocks do not add up to its recorded size.
    if (block->GetIdentity().GetLength() != place)
      throw exc::runtime_exc_t("Sparse block [%1] of FIB [%2] records [%3] bytes; its length in the file is [%4].",
                               blockId, m_name, block->GetIdentity().GetLength(), place);
  } else {
    io::block::CDataBlock& data = block->GetDataBlock();
    if (data.IsEncrypted()) data.Crypt(*alglib::crypter::CreateCrypter(m_keySets));
    if (data.GetCompression() != io::block::kCompressionNone) data.Compress(*m_decompressor);
    // A damaged block that decodes to another length than its place in the file holds other
    // bytes than the file's: neither a part of it nor zeros past its end are the file's data.
    const io::block::CContentBuf* content = data.GetContentBuf();
    const std::uint64_t decoded = content != nullptr ? content->GetSize() : 0;
    if (decoded != place)
      throw exc::runtime_exc_t("Block [%1] of FIB [%2] decodes to [%3] bytes; its length in the file is [%4].", blockId,
                               m_name, decoded, place);
    // Once per decoded block: an uncompressed block damaged in the backup file decodes without
    // complaint, and only its digest tells.
    if (verify && m_verifyDigests) alglib::calc::VerifyBlockDigest(*block, *m_gatherer);
  }
  return block;
}

void CRndFibReader::ReadWhole(void* buffer) {
  std::uint64_t fileSize = 0;
  try {
    fileSize = m_restorePoint->GetFileSize();
    const std::uint64_t blocks = m_geometry.GetBlocksCount(fileSize);
    if (blocks == 0) return;
    // Workers ahead of an earlier Read would only decode blocks nobody takes.
    if (m_ahead) m_ahead->Clear(true);
    alglib::calc::md5_batch_engine_t callerEngine;
    const std::uint64_t perRun = std::clamp<std::uint64_t>(kWholeReadRunBytes / m_geometry.GetBlockSize(), 1,
                                                           callerEngine.GetLaneCount());
    const std::uint64_t runs = (blocks + perRun - 1) / perRun;
    auto* out = static_cast<char*>(buffer);
    // Runs are taken in file order, so every run before a failed one has been taken and is finished
    // by its thread: the lowest failed run is the first failure in file order.
    std::atomic<std::uint64_t> nextRun{0};
    std::atomic<bool> failed{false};
    std::mutex failureLock;
    std::uint64_t failedRun = runs;
    std::exception_ptr failure;
    const auto work = [&](alglib::calc::md5_batch_engine_t& engine) {
      while (!failed.load()) {
        const std::uint64_t run = nextRun.fetch_add(1);
        if (run >= runs) return;
        try {
          ReadRunInto(run * perRun, std::min(blocks, (run + 1) * perRun), fileSize, out, engine);
        } catch (...) {
          std::lock_guard<std::mutex> guard(failureLock);
          if (run < failedRun) {
            failedRun = run;
            failure = std::current_exception();
          }
          failed = true;
          return;
        }
      }
    };
    std::vector<std::thread> workers;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kCheckAheadThreads, runs - 1));
    workers.reserve(wanted);
    {
      thread_joiner_t joiner(workers);
      try {
        while (workers.size() < wanted)
          workers.emplace_back([&] {
            try {
              alglib::calc::md5_batch_engine_t engine;
              work(engine);
            } catch (...) {
              // A worker without an engine leaves its runs to the others; the caller always works.
            }
          });
      } catch (const std::system_error&) {
        // Fewer workers, or none: the caller takes every run left.
      }
      work(callerEngine);
    }
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to read [%1] bytes from FIB [%2] starting from offset [%3].", fileSize, m_name, 0,
                          e);
  }
}

void CRndFibReader::ReadRunInto(std::uint64_t first, std::uint64_t end, std::uint64_t fileSize, char* out,
                                alglib::calc::md5_batch_engine_t& engine) {
  std::vector<io::block::fib_block_ref_t> decoded;
  decoded.reserve(static_cast<std::size_t>(end - first));
  // The blocks before a failing one are checked first: one of them may fail before it.
  std::exception_ptr decodeFailure;
  for (std::uint64_t id = first; id < end; ++id) {
    try {
      decoded.push_back(DecodeBlock(id, false));
    } catch (...) {
      decodeFailure = std::current_exception();
      break;
    }
  }
  if (m_verifyDigests) {
    std::vector<alglib::calc::md5_input_t> inputs;
    std::vector<std::size_t> checked;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      if (decoded[i]->IsSparse() || !HasCheckedDigest(decoded[i]->GetDataBlock())) continue;
      const io::block::CContentBuf* content = decoded[i]->GetDataBlock().GetContentBuf();
      inputs.push_back(content != nullptr ? alglib::calc::md5_input_t{content->GetData(), content->GetSize()}
                                          : alglib::calc::md5_input_t{});
      checked.push_back(i);
    }
    std::vector<digest::SMd5DigestValue> digests(inputs.size());
    engine.Digest(inputs, digests);
    for (std::size_t k = 0; k < checked.size(); ++k) {
      io::block::CFibBlock& block = *decoded[checked[k]];
      const io::block::digest_ref_t recorded = block.GetDataBlock().CopyDigest();
      if (digests[k].EqualBytes(recorded.data(), recorded.size())) continue;
      // The one-block check digests it again and fails with the restore's text.
      alglib::calc::VerifyBlockDigest(block);
      throw exc::runtime_exc_t("Block [%1] of FIB [%2] digested two ways gave two digests.", block.GetIdentity().GetBlockId(),
                               m_name);
    }
  }
  if (decodeFailure) std::rethrow_exception(decodeFailure);
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const io::block::fib_block_ref_t& block = decoded[i];
    const std::uint64_t blockId = first + i;
    const std::uint64_t offset = m_geometry.BlockToOffset(blockId);
    const std::uint64_t length = m_geometry.GetBlockLength(blockId, fileSize);
    // Lengths were checked against the places when the blocks were decoded.
    if (block->IsSparse())
      std::memset(out + offset, 0, length);
    else
      std::memcpy(out + offset, block->GetDataBlock().GetContentBuf()->GetData(), length);
  }
}

std::uint64_t CRndFibReader::ReadAvailable(std::uint64_t offset, void* buffer, std::uint64_t size) {
  try {
    const std::uint64_t fileSize = m_restorePoint->GetFileSize();
    if (offset >= fileSize) return 0;
    const std::uint64_t end = size > fileSize - offset ? fileSize : offset + size;
    auto* out = static_cast<char*>(buffer);
    io::block::fib_block_ref_t current = m_lastBlock;
    for (std::uint64_t position = offset; position < end;) {
      const std::uint64_t blockId = m_geometry.OffsetToBlock(position).first;
      current = FetchBlock(blockId, current);
      const std::uint64_t blockOffset = m_geometry.BlockToOffset(blockId);
      const std::uint64_t blockEnd = blockOffset + m_geometry.GetBlockLength(blockId, fileSize);
      const std::uint64_t from = std::max(blockOffset, offset);
      const std::uint64_t to = std::min(end, blockEnd);
      if (current->IsSparse()) {
        std::memset(out + (from - offset), 0, to - from);
      } else {
        // Its length was checked against the place when it was decoded.
        const io::block::CContentBuf* content = current->GetDataBlock().GetContentBuf();
        std::memcpy(out + (from - offset), content->GetData() + (from - blockOffset), to - from);
      }
      position = blockEnd;
    }
    m_lastBlock = current;
    return end - offset;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to read [%1] bytes from FIB [%2] starting from offset [%3].", size, m_name, offset,
                          e);
  }
}

}  // namespace restore
