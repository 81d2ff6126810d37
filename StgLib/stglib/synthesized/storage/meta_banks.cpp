// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/synthesized/storage/meta_banks.h"

#include <algorithm>
#include <cstring>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/util/meta_crc.h"
#include "StgLib/stglib/synthesized/storage/meta_header.h"
#include "StgLib/stglib/synthesized/storage/runtime_metadata.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::synthesized::storage {

// Moves the runtime metadata between its serialised stream and fixed-size banks in the storage
// file. On a store, the write device cuts the stream into banks, WriteMetaBanks puts them where
// the header directs, and their CRCs go into the header in memory. On a load, ReadMetaBanks checks
// each bank against the header and the read device joins them for parsing. The shared state is the
// header in the context: a store changes its offsets and CRCs, which reach the file only when
// CommitSynthesizedMetadata stores the header after a sync.
std::uint32_t CMetaBank::CalcCrc() const { return tstg::CalcCrc32(m_data.data(), m_data.size()); }

std::uint64_t CMetaWriteDev::Read(void*, std::uint64_t) { throw exc::runtime_exc_t("Not implemented."); }

// Copies piece by piece and returns the full size, or throws when a further bank is needed past
// the limit. With 4096-byte banks, 5000 bytes into an empty device put 4096 in the first bank and
// 904 in the second.
std::uint64_t CMetaWriteDev::Write(const void* buffer, std::uint64_t size) {
  if (size == 0) return 0;
  const auto* source = static_cast<const std::uint8_t*>(buffer);
  std::uint64_t written = 0;
  while (written < size) {
    // A bank that is exactly full is replaced only when another byte arrives, so a stream ending
    // on a bank boundary gets no extra empty bank.
    if (!m_current || m_position >= m_bankSize) {
      try {
        if (m_banks.size() >= m_maxBanks)
          throw exc::runtime_exc_t(
              "Unable to allocate new synthesized storage metadata bank. Banks limit was reached.");
        m_current = std::make_shared<CMetaBank>(m_bankSize);
        m_banks.push_back(m_current);
        m_position = 0;
      } catch (const std::exception& e) {
        exc::rethrow_with_trace("Failed to write data into meta write device. Data size: [%1].", size, e);
      }
    }
    const std::uint64_t n = std::min(size - written, m_bankSize - m_position);
    std::memcpy(m_current->GetData() + m_position, source + written, static_cast<std::size_t>(n));
    m_position += n;
    written += n;
  }
  return written;
}

std::uint64_t CMetaReadDev::Write(const void*, std::uint64_t) { throw exc::runtime_exc_t("Not implemented."); }

// Returns fewer bytes than asked for, down to zero, once the banks run out; it does not throw.
std::uint64_t CMetaReadDev::Read(void* buffer, std::uint64_t size) {
  if (size == 0) return 0;
  auto* target = static_cast<std::uint8_t*>(buffer);
  std::uint64_t copied = 0;
  while (copied < size) {
    // A loop rather than a single step, so that banks of size zero are passed over too.
    while (m_bank < m_banks.size() && m_position >= m_banks[m_bank]->GetSize()) {
      ++m_bank;
      m_position = 0;
    }
    if (m_bank >= m_banks.size()) break;
    const CMetaBank& bank = *m_banks[m_bank];
    const std::uint64_t n = std::min(size - copied, bank.GetSize() - m_position);
    std::memcpy(target + copied, bank.GetData() + m_position, static_cast<std::size_t>(n));
    m_position += n;
    copied += n;
  }
  return copied;
}

// Counts whole banks, so the zero tail of the last one is included and the result can exceed the
// metadata really left. With three 4096-byte banks, standing at byte 100 of the second gives 8192
// - 100 = 8092.
std::optional<std::uint64_t> CMetaReadDev::Remaining() const {
  std::uint64_t remaining = 0;
  for (std::size_t i = m_bank; i < m_banks.size(); ++i) remaining += m_banks[i]->GetSize();
  if (m_bank < m_banks.size()) remaining -= std::min(m_position, m_banks[m_bank]->GetSize());
  return remaining;
}

void WriteMetaBanks(const SMetaStoreContext& context, const meta_banks_t& banks) {
  CMetaHeader& header = *context.header;
  // Header banks beyond banks.size() keep their offsets and CRCs, as the bank count does not
  // shrink here.
  for (std::size_t i = 0; i < banks.size(); ++i) {
    if (i == kMaxMetaBanks) throw exc::runtime_exc_t("Unable to store metadata: maximum banks count reached.");
    const auto index = static_cast<std::uint32_t>(i);
    if (header.GetBanksCount() < index) throw exc::runtime_exc_t("Internal error: invalid bank counter value.");
    // At most one bank is added per round, which keeps the header's count at or above the index.
    if (index == header.GetBanksCount()) header.AllocateBank();
    const CMetaBank& bank = *banks[i];
    if (bank.GetSize() != header.GetBankSize())
      throw exc::runtime_exc_t("Internal error: metadata bank [%1] has size [%2], the header says [%3].", index,
                               bank.GetSize(), header.GetBankSize());
    // This moves the bank's offset in the header, so it must come before the write, the partner
    // lookup and the new CRC.
    const std::uint64_t offset = header.PrepareBankWrite(index);
    context.metaFile->Write(offset, bank.GetData(), bank.GetSize());
    // A new pair reaches past the file's end: the copy in its other half makes the file as long
    // as the EOF says (a shorter file does not load) and is itself never pointed at yet.
    const std::uint64_t partner = header.GetBankPartnerOffset(index);
    // Only the first half of a pair has a partner above it. With 4096-byte banks and a pair at
    // 8192, the partner is 12288 and the file must reach 16384.
    if (partner != kInvalidBankOffset && partner > offset && context.metaFile->GetFileSize() < partner + bank.GetSize())
      context.metaFile->Write(partner, bank.GetData(), bank.GetSize());
    // The CRC is taken from the buffer in memory, and stays in memory until the header is stored.
    header.SetBankCrc(index, bank.CalcCrc());
  }
}

void ReadMetaBanks(const SMetaStoreContext& context, meta_banks_t& banks) {
  const CMetaHeader& header = *context.header;
  logging::channels::stg().info(util::str_format("Metadata bank size: [%1].", header.GetBankSize()));
  logging::channels::stg().info(util::str_format("Metadata banks count: [%1].", header.GetBanksCount()));
  for (std::uint32_t i = 0; i < header.GetBanksCount(); ++i) {
    auto bank = std::make_shared<CMetaBank>(header.GetBankSize());
    // The offset and size come from a header whose Load has checked that each bank lies inside the
    // allocated space.
    context.metaFile->Read(header.GetBankOffset(i), bank->GetData(), bank->GetSize());
    if (bank->CalcCrc() != header.GetBankCrc(i))
      throw exc::runtime_exc_t(
          "Synthetic storage metadata bank [%1] is corrupt. Declared and actual CRC are different.", i);
    banks.push_back(std::move(bank));
  }
}

void StoreSynthesizedMetadata(const SMetaStoreContext& context, const CRuntimeMetadata& metadata) {
  logging::trace_t trace(logging::channels::stg(), "Performing synthesized storage metadata serialization.");
  const std::uint32_t bankSize = context.header->GetBankSize();
  // The bank size must be the header's own, or WriteMetaBanks refuses the banks.
  auto device = std::make_shared<CMetaWriteDev>(kMaxMetaBanks, bankSize);
  metadata.Store(device);
  logging::channels::stg().info(util::str_format("Metadata bank size: [%1].", bankSize));
  // Taken only after the metadata has been written in full, since this moves the list out of the
  // device.
  const meta_banks_t banks = device->TakeBanks();
  logging::channels::stg().info(util::str_format("Metadata banks count: [%1].", banks.size()));
  WriteMetaBanks(context, banks);
  trace.finish_with_message("Metadata serialization finished.");
}

std::shared_ptr<CRuntimeMetadata> LoadSynthesizedMetadata(const SMetaStoreContext& context) {
  logging::trace_t trace(logging::channels::stg(), "Loading synthesized storage metadata with verification.");
  meta_banks_t banks;
  // Every CRC is checked before the first byte is parsed; one mismatch fails the whole load.
  ReadMetaBanks(context, banks);
  auto device = std::make_shared<CMetaReadDev>(std::move(banks));
  auto metadata = std::make_shared<CRuntimeMetadata>();
  metadata->Load(device);
  trace.finish_ok();
  return metadata;
}

void CommitSynthesizedMetadata(const SMetaStoreContext& context, const CRuntimeMetadata& metadata) {
  StoreSynthesizedMetadata(context, metadata);
  // The banks must be on disk before a header that points at them is.
  context.metaFile->Sync();
  // Storing also makes the new bank places the ones that the next commit must avoid.
  context.header->Store(*context.metaFile);
  // The next commit writes into the halves the previous header pointed at, so this header has to
  // be on disk before then.
  context.metaFile->Sync();
}

}  // namespace stglib::synthesized::storage
