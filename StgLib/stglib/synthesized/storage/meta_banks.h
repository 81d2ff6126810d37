// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/io/io_dev.h"

namespace stglib::shared {
class IStgFile;
}

namespace stglib::synthesized::storage {

class CFileEof;
class CMetaHeader;
class CRuntimeMetadata;

// One bank of the metadata stream: a zero-filled buffer of exactly the bank size. Its CRC covers
// the whole buffer, zero tail included.
class CMetaBank {
 public:
  explicit CMetaBank(std::uint64_t size) : m_data(static_cast<std::size_t>(size), 0) {}
  std::uint8_t* GetData() { return m_data.data(); }
  const std::uint8_t* GetData() const { return m_data.data(); }
  std::uint64_t GetSize() const { return m_data.size(); }
  std::uint32_t CalcCrc() const;

 private:
  std::vector<std::uint8_t> m_data;
};

using meta_banks_t = std::vector<std::shared_ptr<CMetaBank>>;

// Cuts the metadata stream into banks, creating one whenever the current one is full.
class CMetaWriteDev : public io::io_dev_t {
 public:
  CMetaWriteDev(std::uint64_t maxBanks, std::uint64_t bankSize) : m_maxBanks(maxBanks), m_bankSize(bankSize) {}
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  // The banks in order of creation.
  meta_banks_t TakeBanks() { return std::move(m_banks); }

 private:
  std::uint64_t m_maxBanks;
  std::uint64_t m_bankSize;
  meta_banks_t m_banks;
  std::shared_ptr<CMetaBank> m_current;
  std::uint64_t m_position = 0;
};

// Joins banks back into the metadata stream.
class CMetaReadDev : public io::io_dev_t {
 public:
  explicit CMetaReadDev(meta_banks_t banks) : m_banks(std::move(banks)) {}
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  std::optional<std::uint64_t> Remaining() const override;

 private:
  meta_banks_t m_banks;
  std::size_t m_bank = 0;
  std::uint64_t m_position = 0;
};

// What a store or load of the metadata works on.
struct SMetaStoreContext {
  std::shared_ptr<CFileEof> fileEof;
  std::shared_ptr<shared::IStgFile> metaFile;
  std::shared_ptr<CMetaHeader> header;
};

// Serialises the runtime metadata into banks and writes them, each into a region the stored
// header does not point at. The header itself is not stored.
void StoreSynthesizedMetadata(const SMetaStoreContext& context, const CRuntimeMetadata& metadata);
// Reads and verifies every bank of the header and parses the runtime metadata from them.
std::shared_ptr<CRuntimeMetadata> LoadSynthesizedMetadata(const SMetaStoreContext& context);
void WriteMetaBanks(const SMetaStoreContext& context, const meta_banks_t& banks);
void ReadMetaBanks(const SMetaStoreContext& context, meta_banks_t& banks);
// The whole commit: banks, sync, the header that holds their CRCs and offsets, sync. A failure
// at any step leaves a file that loads at the previous commit or at this one.
void CommitSynthesizedMetadata(const SMetaStoreContext& context, const CRuntimeMetadata& metadata);

}  // namespace stglib::synthesized::storage
