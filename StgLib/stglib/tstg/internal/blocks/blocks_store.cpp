// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"

#include <atomic>

#include "StgLib/stglib/shared/blockread/data_block_reader.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/shared/stgfile/stg_extent.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/blocks/data_block_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/crypto_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "compression/digest_calc.h"
#include "core/crypto/keyset_id.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/perf/perf_event.h"
#include "core/util/format.h"
#include "core/util/le_coding.h"
#include "crypto/runtime_key_store.h"
#include "logging/channels.h"
#include "logging/options/options.h"

namespace stglib::tstg {

namespace {

// Shared by every blocks store of the process; its period need not be exact
// under concurrent use.
std::atomic<std::uint32_t> g_blockOperations{0};

constexpr std::uint32_t kStoreReadNow = 0;
constexpr std::uint32_t kStoreReadDelayed = 2;
// Bytes taken by the length in front of a legacy block's payload. The length does not include
// them, so they are added to get the space the block occupies.
constexpr std::uint32_t kLegacyLengthPrefix = 4;

}  // namespace

// The format parameter has been moved from by the time the block size is needed, so the size is
// read through m_format. This holds only while the class declares m_format before m_digestCalc,
// because members are initialised in declaration order. The format must not be null.
CBlocksStore::CBlocksStore(std::shared_ptr<const CStgFormat> format, std::shared_ptr<io::stg::IStgExtent> extent,
                           std::shared_ptr<CBlocksStoreMeta> meta, std::shared_ptr<IDataBlockStore> store,
                           std::shared_ptr<CCryptoStoreView> crypto)
    : m_format(std::move(format)),
      m_meta(std::move(meta)),
      m_extent(std::move(extent)),
      m_digestCalc(
          std::make_shared<alglib::calc::CDigestCalcImpl>(static_cast<std::uint64_t>(m_format->GetStdBlockSize()))),
      m_store(std::move(store)),
      m_crypto(std::move(crypto)) {}

CBlocksStore::~CBlocksStore() = default;

// Counts descriptors, including those of free blocks. An id below this number is therefore valid
// to open but need not name a block in use.
std::uint64_t CBlocksStore::GetBlocksCount() { return m_meta->GetDescriptorsCount(); }

bool CBlocksStore::IsBlockAllocated(std::uint64_t id) { return !m_meta->OpenDescriptor(id).IsUnallocated(); }

// The queue shrinks only when it is committed, so this stays true until a flush does that, however
// many more blocks are released.
bool CBlocksStore::IsFlushNeeded() { return m_meta->GetDeletionQueue().size() >= kFlushQueueLength; }

std::shared_ptr<shared::IDataBlockReader> CBlocksStore::GetBlockReader() { return m_store->GetBlockReader(); }

io::block::data_block_ref_t CBlocksStore::ReadBlock(std::uint64_t id, bool delayLoad) {
  try {
    const CAccessor4StgBlockDescriptor descriptor = m_meta->OpenDescriptor(id);
    // A free block still has a descriptor, and its location may describe space that no longer
    // holds its data, so the counter is checked before the location is used.
    if (!descriptor.Get().IsUsed()) throw exc::runtime_exc_t("The specified block is a free block.");
    shared::SDataBlockRef location;
    pool::pooled_buffer_t digest;
    keyset_id_ptr_t keySet;
    descriptor.GetBlockLocation(location, digest, keySet);
    return m_store->GetBlockReader()->ReadBlock(m_extent, location, digest, keySet,
                                                delayLoad ? kStoreReadDelayed : kStoreReadNow);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read block. Block ID: [%1].", id, e);
  }
}

// Reads the descriptor only, not the block's data, and unlike ReadBlock does not ask whether the
// block is in use. CopyBlockFrom uses it on a block that has yet to be linked.
pool::pooled_buffer_t CBlocksStore::GetBlockDigest(std::uint64_t id) {
  try {
    const CAccessor4StgBlockDescriptor descriptor = m_meta->OpenDescriptor(id);
    pool::pooled_buffer_t digest;
    descriptor.Get().GetDigest(digest);
    return digest;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve block digest. Block (store ID): [%1].", id, e);
  }
}

void CBlocksStore::ExportBlockRestoreDescriptor(std::uint16_t tag, std::uint64_t id,
                                                shared::SBlockRestoreDescriptor& descriptor) {
  try {
    m_meta->OpenDescriptor(id).ExportRestoreDescriptor(tag, descriptor);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to export block restore descriptor. Storage block ID: [%1].", id, e);
  }
}

void CBlocksStore::CheckKeyPresent(const io::block::CDataBlock& block) {
  if (CAgentOptions::Instance().IsDisableStgKeyValidation()) return;
  // A store made without a crypto view has no key store, and that counts as a missing key: the
  // write is refused. Otherwise the storage could end up with a block that its own keys cannot
  // open.
  const crypto::CRuntimeKeyStore* keys = m_crypto ? m_crypto->GetRuntimeKeyStore() : nullptr;
  if (keys == nullptr || !keys->Find(block.GetKeySetId()))
    throw exc::runtime_exc_t("Cannot write encrypted block: encryption key [%1] is not present in storage",
                             block.GetKeySetId().ToString());
}

std::uint64_t CBlocksStore::WriteBlock(const io::block::data_block_ref_t& ref,
                                       const std::shared_ptr<io::ICompressor>& compressor, bool dedup,
                                       std::int32_t usage) {
  try {
    io::block::CDataBlock& block = *ref;
    // Zero is accepted as an initial counter. FIB writes pass 1, the reference their descriptor
    // will own.
    if (usage < 0)
      throw exc::runtime_exc_t("Invalid initial usage counter of a data block: [%1].", util::to_str(usage));
    bool recompress = false;
    // An encrypted block is written with the compression it has, since its payload cannot be
    // recompressed without decrypting it; only its key is checked. A plain block is converted when
    // a compressor is given and its type differs, and without a compressor it keeps its
    // compression.
    if (block.IsEncrypted())
      CheckKeyPresent(block);
    else if (compressor)
      recompress = block.GetCompression() != compressor->GetCompressionType();
    std::uint64_t id = 0;
    // A block that already has a digest and the wanted compression goes to the store without a
    // copy.
    if (!recompress && block.HasDigest()) {
      id = m_store->WriteBlock(ref, dedup, usage);
    } else {
      // Clone receives only the tools the block needs. One with the right compression but no
      // digest gets the calculator and no converter; one with a digest and another compression
      // gets the converter alone. A block from a synthetic source is copied without conversion
      // even when its compression differs.
      io::IDigestCalc* calculator = block.HasDigest() ? nullptr : m_digestCalc.get();
      io::ICompressor* converter = recompress && !block.IsSourceSynthetic() ? compressor.get() : nullptr;
      const io::block::data_block_ref_t copy = block.Clone(calculator, converter);
      id = m_store->WriteBlock(copy, dedup, usage);
    }
    CountOperation();
    return id;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write block to blocks store.", e);
  }
}

void CBlocksStore::AddBlockRef(std::uint64_t id, std::int32_t count) {
  try {
    const std::uint64_t total = m_meta->GetDescriptorsCount();
    // An unknown id is an error here, while ReleaseBlock only warns about one: a new reference to
    // a missing block would leave a descriptor that cannot be read.
    if (id >= total)
      throw exc::runtime_exc_t(
          "Unable to increment data-block reference counter because it refers to the non-existing data-block. Block "
          "ID: [%1]. Total blocks num: [%2].",
          id, total);
    CAccessor4StgBlockDescriptorRW descriptor = m_meta->OpenDescriptorRW(id);
    const std::uint32_t usage = descriptor.Get().usageCounter;
    // A counter of zero cannot be raised again, because the space of a free block may already be
    // given to other data.
    if (usage == 0) throw exc::runtime_exc_t("Block [%1] is a free block.", id);
    if (count < 0)
      throw exc::runtime_exc_t("Invalid increment of the block's usage counter: [%1].", util::to_str(count));
    // Checked before the counter changes. A wrapped counter would reach zero while descriptors
    // still point at the block, and its space would be freed under them.
    if (!CanAddBlockUsage(usage, count)) throw exc::runtime_exc_t("Overflow of the block's usage counter.");
    descriptor.AddUsage(count);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to increment usage counter for block [%1].", id, e);
  }
}

void CBlocksStore::ReleaseBlock(std::uint64_t id) {
  try {
    // Runs before the descriptor is opened, so an exception from the probe leaves the reference
    // counted and reaches the caller as a failed release.
    if (m_releaseProbe) m_releaseProbe(id);
    CountOperation();
    const std::uint64_t total = m_meta->GetDescriptorsCount();
    // An unknown or already free block is logged and passed over, so that one bad reference does
    // not stop a caller that is releasing a whole FIB.
    if (id >= total) {
      logging::channels::stg().warning(
          "Unable to release data-block reference because it refers to the non-existing data-block. Block ID: [%1]. "
          "Total blocks num: [%2].",
          id, total);
      return;
    }
    CAccessor4StgBlockDescriptorRW descriptor = m_meta->OpenDescriptorRW(id);
    const std::uint32_t usage = descriptor.Get().usageCounter;
    if (usage == 0) {
      logging::channels::stg().warning("Block [%1] was already released early.", id);
      return;
    }
    // The last reference stays while the block waits in the queue; the
    // commit of the queue takes it.
    if (usage == 1)
      QueueForDeletion(id);
    else
      descriptor.DecUsage();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to release block [%1].", id, e);
  }
}

// Works out the space a legacy block occupies from the length stored in front of it. A prefix of
// 4096 gives 4100 bytes; if only 4000 bytes remain in the file from that offset, the block is
// refused.
std::uint32_t CBlocksStore::GetLegacyBlockSize(std::uint64_t id, std::uint64_t offset) {
  try {
    std::uint8_t prefix[kLegacyLengthPrefix] = {};
    m_extent->Read(offset, prefix, sizeof(prefix));
    const auto length = util::load_le<std::uint32_t>(prefix);
    // The size becomes the space the deletion frees: a damaged prefix that wrapped to a small size,
    // or reached past the file, would hand out space other blocks hold.
    const std::uint64_t size = std::uint64_t{length} + kLegacyLengthPrefix;
    if (size >= SStgBlockDescriptor::kNoSize)
      throw exc::runtime_exc_t(
          "The length prefix of legacy block [%1] at storage offset [%2] declares [%3] bytes, more than a block's "
          "allocation size can hold.",
          id, offset, size);
    const std::uint64_t fileSize = m_extent->GetFileSize();
    // An offset past the end of the file gives no room at all instead of a wrapped difference, so
    // any size is then refused.
    const std::uint64_t room = offset <= fileSize ? fileSize - offset : 0;
    if (size > room)
      throw exc::runtime_exc_t(
          "The length prefix of legacy block [%1] at storage offset [%2] declares [%3] bytes, but the storage file "
          "of [%4] bytes holds only [%5] bytes from there.",
          id, offset, size, fileSize, room);
    return static_cast<std::uint32_t>(size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve the size of the legacy block. Block offset: [%1]", offset, e);
  }
}

void CBlocksStore::QueueForDeletion(std::uint64_t id) {
  try {
    CAccessor4StgBlockDescriptorRW descriptor = m_meta->OpenDescriptorRW(id);
    // The allocation size of a legacy block is taken from the file and put into the descriptor
    // before queueing, because the deletion frees space by that size. If the prefix is refused,
    // the block is not queued.
    if (descriptor.Get().IsLegacyFormat())
      descriptor.SetAllocSize(GetLegacyBlockSize(id, descriptor.Get().offset));
    m_meta->QueueForDeletion(id);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to add block into the queue of blocks pending to be deleted.", e);
  }
}

void CBlocksStore::UnlinkReleasedBlocks(const std::list<std::uint64_t>& ids) {
  try {
    CountOperation();
    // Manual unlinking works only with auto-reuse off. The check precedes the loop, so a refused
    // call has queued nothing.
    if (m_meta->IsAutoReuseEnabled())
      throw exc::runtime_exc_t("Cannot erase released blocks manually: auto-reuse is enabled");
    const std::uint64_t total = m_meta->GetDescriptorsCount();
    for (const std::uint64_t id : ids) {
      if (id >= total) {
        logging::channels::stg().warning(
            "Unable to unlink data block because it refers to the non-existing block. Block ID: [%1]. Total blocks "
            "num: [%2].",
            id, total);
        continue;
      }
      // Takes only blocks whose counter is already zero, the opposite of ReleaseBlock, which
      // queues at 1. Blocks in use and unknown ids are logged and skipped, and the rest of the
      // list goes on.
      if (m_meta->OpenDescriptor(id).Get().IsUsed()) {
        logging::channels::stg().warning("Block [%1] is in use.", id);
        continue;
      }
      QueueForDeletion(id);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to unlink [%1] released blocks.", static_cast<std::uint64_t>(ids.size()), e);
  }
}

void CBlocksStore::LinkBlock(io::block::CDataBlock& block, std::uint64_t id) {
  // Linking gives data to a descriptor that has no place in the file yet. Doing it twice would
  // replace the location and lose track of the space the first copy took.
  if (!m_meta->OpenDescriptor(id).IsUnallocated()) throw exc::runtime_exc_t("Block [%1] has already been linked.", id);
  m_store->LinkBlock(block, id);
}

// Fills one block of a new store from the block with the same id in the source. The descriptor
// must already exist here with its digest, but without allocated space.
void CBlocksStore::CopyBlockFrom(std::uint64_t id, CBlocksStore& source, bool delayLoad) {
  // Linking writes the block's payload alone; a block of a legacy format is read without the
  // framing its descriptor expects to find around the payload, so its copy would never read back.
  const CAccessor4StgBlockDescriptor descriptor = m_meta->OpenDescriptor(id);
  if (descriptor.Get().IsLegacyFormat())
    throw exc::runtime_exc_t(
        "Block [%1] is stored in the legacy data block format [%2], which cannot be copied into a new block store.", id,
        static_cast<std::uint32_t>(descriptor.Get().format));
  const io::block::data_block_ref_t block = source.ReadBlock(id, delayLoad);
  const pool::pooled_buffer_t digest = GetBlockDigest(id);
  const pool::byte_vector_t& copied = block->GetDigest();
  // The digest recorded here is compared with that of the block read, to make sure the same id
  // means the same content in both stores. On a mismatch nothing has been linked.
  if (!digest.EqualBytes(copied.data(), copied.size()))
    throw exc::runtime_exc_t("Unable to copy block from source blocks store: blocks metadata are different.");
  LinkBlock(*block, id);
}

void CBlocksStore::CountOperation() {
  // The added 1 makes the count include this call, so with a period of N the N-th operation logs
  // the event and resets the counter. Operations counted by other threads between the increment
  // and the reset are dropped.
  const std::uint32_t count = g_blockOperations.fetch_add(1) + 1;
  if (count < kPerfEventPeriod) return;
  g_blockOperations.store(0);
  if (perf::IsPerfLogEnabled())
    perf::LogPerfEvent(kPerfEventId, perf::CPerfEventArg(static_cast<std::uint64_t>(m_meta->GetDescriptorsCount())));
}

}  // namespace stglib::tstg
