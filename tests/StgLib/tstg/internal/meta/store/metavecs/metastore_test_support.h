// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_vec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"

// A storage file in memory for the metastore tests: counts writes and can
// fail or silently drop every write from the N-th on, logs every read, and answers the flag queries as told.
namespace storetest {

class fault_stg_file_t : public stglib::shared::IStgFile {
 public:
  struct read_t {
    std::uint64_t offset;
    std::uint64_t size;
  };

  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    std::lock_guard<std::mutex> lock(mutex);
    reads.push_back(read_t{offset, size});
    if (offset > bytes.size() || bytes.size() - offset < size) throw std::runtime_error("short read");
    if (size != 0) std::memcpy(buffer, bytes.data() + offset, size);
  }
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>&) override {
    Read(offset, buffer, size);
  }
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t&, std::uint64_t&) override { return nullptr; }
  std::uint64_t GetFileSize() override {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes.size();
  }
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++writes;
    if (failAtWrite != 0 && writes >= failAtWrite) {
      // A power cut: the writer goes on and nothing more reaches the file.
      if (dropFailingWrites) return;
      // A torn write: the first half of the failing write reaches the file.
      if (tearFailingWrite && writes == failAtWrite && size > 1) {
        if (offset + size / 2 > bytes.size()) bytes.resize(offset + size / 2);
        std::memcpy(bytes.data() + offset, buffer, size / 2);
      }
      throw std::runtime_error("injected write failure");
    }
    if (offset + size > bytes.size()) bytes.resize(offset + size);
    if (size != 0) std::memcpy(bytes.data() + offset, buffer, size);
  }
  void DuplicateExtent(std::uint64_t, const std::shared_ptr<io::stg::IStgDataSource>&, std::uint64_t,
                       std::uint64_t) override {
    throw std::runtime_error("not used");
  }
  void Flush() override { ++flushes; }
  std::string GetPathText() override { return "/data/meta.ksf"; }
  stglib::CStgPath GetStgPath() override { return stglib::CStgPath(GetPathText()); }
  void Truncate(std::uint64_t newSize) override { bytes.resize(newSize); }
  std::uint32_t GetStgVersion() override { return 12; }
  bool IsMetaVerificationDisabled() override { return verificationDisabled; }
  bool AllowsFreeBlockReuse() override { return true; }
  bool IsWholeBankWriteRequired() override { return wholeBanks; }
  bool IsBlockCloningAvailable() override { return false; }

  // A new file holding the same bytes and nothing else.
  std::shared_ptr<fault_stg_file_t> Copy() const {
    auto copy = std::make_shared<fault_stg_file_t>();
    copy->bytes = bytes;
    return copy;
  }

  std::mutex mutex;
  std::vector<std::uint8_t> bytes;
  std::vector<read_t> reads;
  std::uint64_t writes = 0;
  // Every write from the N-th on fails (0: none).
  std::uint64_t failAtWrite = 0;
  // The failing write leaves its first half behind.
  bool tearFailingWrite = false;
  // Writes from the N-th on are dropped without an error instead of failing.
  bool dropFailingWrites = false;
  int flushes = 0;
  bool verificationDisabled = false;
  bool wholeBanks = false;
};

// The descriptor vector's root and count kept in the blocks-store root record.
class blocks_root_hdr_t final : public stglib::tstg::IMetaVecHdr {
 public:
  explicit blocks_root_hdr_t(std::shared_ptr<stglib::tstg::CMetaRoots> roots) : m_roots(std::move(roots)) {}
  std::uint64_t GetRootPage() override { return m_roots->GetBlocksStoreHdrRec()->blocksRootPage; }
  std::uint64_t GetSize() override { return m_roots->GetBlocksStoreHdrRec()->blocksCount; }
  void SetSize(std::uint64_t size) override { m_roots->GetBlocksStoreHdrRec()->blocksCount = size; }

 private:
  std::shared_ptr<stglib::tstg::CMetaRoots> m_roots;
};

// The store's block descriptor vector (version 12), open over the blocks-store root record.
inline std::shared_ptr<stglib::tstg::IMetaVec<stglib::tstg::SStgBlockDescriptorV7>> blocks_vector(
    const std::shared_ptr<stglib::tstg::CRuntimeStore>& store) {
  return stglib::tstg::CreateMetaVec<stglib::tstg::SStgBlockDescriptorV7>(
      std::make_shared<blocks_root_hdr_t>(store->GetMetaRoots()), store->GetPagesAllocator(), 12);
}

// The store's block descriptor vector, made anew and empty.
inline std::shared_ptr<stglib::tstg::IMetaVec<stglib::tstg::SStgBlockDescriptorV7>> new_blocks_vector(
    const std::shared_ptr<stglib::tstg::CRuntimeStore>& store) {
  const auto roots = store->GetMetaRoots();
  roots->GetBlocksStoreHdrRec()->blocksRootPage =
      stglib::tstg::AllocMetaVecRoot<stglib::tstg::SStgBlockDescriptorV7>(*store->GetPagesAllocator(), 12);
  roots->GetBlocksStoreHdrRec()->blocksCount = 0;
  return blocks_vector(store);
}

// The text of what the action throws, or "no exception".
inline std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

}  // namespace storetest
