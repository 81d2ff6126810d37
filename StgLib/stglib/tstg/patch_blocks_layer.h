// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/blockread/stg_item_fingerprint_provider.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/item_block_encryption.h"
#include "StgLib/stglib/tstg/periodic_flush_controller.h"

namespace alglib::compress {
class CCompressorImpl;
}
namespace cnt {
class CPropsDictionary;
}
namespace stglib::shared {
class IArchBackupReader;
}

namespace stglib::tstg {

class CBlocksStore;
class CBlocksStoreMeta;
class CPatchBlocksMeta;
class CStgInternal;

// What an increment and a patch share as file layers over a record of patch blocks: the caller's
// options with the compressor and the block encryption they ask for, the item's archive reader,
// the flush pacing, and the answers that only forward to the record or the storage. `Layer` is
// the item's interface; the two instances are built in the source file.
template <class Layer, class Record>
class CPatchBlocksLayer : public Layer {
 public:
  std::uint64_t GetStdBlockSize() override;
  std::uint8_t GetClusterAlign() override;
  std::shared_ptr<cnt::CPropsDictionary> GetProps() override;
  std::shared_ptr<shared::IStgItemFingerprintProvider> GetFingerprintsFL() override;
  std::shared_ptr<CBlocksStore> GetBlocksStore() override;
  void Flush() override;

 protected:
  // "nullptr" without a record or internals; "Unexpected flush setting type: [%1]." for a flush
  // kind above 5.
  CPatchBlocksLayer(std::string folderPath, std::shared_ptr<Record> record, std::shared_ptr<CStgInternal> internals,
                    const SFibRecordOptions& options);
  ~CPatchBlocksLayer() override;

  std::string m_folderPath;
  SFibRecordOptions m_options;
  std::shared_ptr<alglib::compress::CCompressorImpl> m_compressor;
  std::shared_ptr<Record> m_record;
  std::shared_ptr<CStgInternal> m_internals;
  std::shared_ptr<shared::IArchBackupReader> m_archReader;
  CPeriodicFlushController m_flushController;
  CItemBlockEncryption m_encryption;
};

// Lists the stored and archived blocks of an increment or a patch with their fingerprints; shares
// the record and the blocks store metadata, so it outlives the item that made it.
class CPatchBlocksFingerprintProvider final : public shared::IStgItemFingerprintProvider {
 public:
  CPatchBlocksFingerprintProvider(std::shared_ptr<CPatchBlocksMeta> record, std::shared_ptr<CBlocksStoreMeta> blocks);

  std::uint64_t StartDataBlocksListing(std::size_t maxRecsToList) override;
  bool ListNextDataBlocks(std::uint64_t& cursorPos, std::vector<shared::SDataBlockFingerprint>& blocks) override;

 private:
  // 0 until the listing starts.
  std::size_t m_batchSize = 0;
  std::shared_ptr<CPatchBlocksMeta> m_record;
  std::shared_ptr<CBlocksStoreMeta> m_blocks;
};

}  // namespace stglib::tstg
