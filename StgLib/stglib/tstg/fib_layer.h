// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/blockread/stg_item_fingerprint_provider.h"

namespace cnt {
class CPropsDictionary;
}
namespace digest {
class digests_array_t;
}

namespace stglib::tstg {

class CStgInternal;

// What an internal and an external FIB share as file layers: the answers that only forward to
// the FIB's record (size, digests, sparse blocks, properties, name) or to the storage's format.
// `Layer` is the FIB's interface and `Fingerprints` the provider that lists its blocks; the two
// instances are built in the source file.
template <class Layer, class Record, class Fingerprints>
class CFibLayer : public Layer {
 public:
  std::uint64_t GetSrcFileSize() override;
  std::uint64_t GetFibSize() override;
  std::uint64_t GetStdBlockSize() override;
  std::uint8_t GetClusterAlign() override;
  std::shared_ptr<cnt::CPropsDictionary> GetProps() override;
  void SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) override;
  std::shared_ptr<shared::IStgItemFingerprintProvider> GetFingerprintsFL() override;
  std::shared_ptr<digest::digests_array_t> GetBlockDigests() override;
  bool TryCheckBlockIsSparse(std::uint64_t blockId, bool& isSparse) override;
  std::string GetDisplayName() override;

 protected:
  CFibLayer(std::shared_ptr<Record> record, std::shared_ptr<CStgInternal> internals);
  ~CFibLayer() override;

  std::shared_ptr<Record> m_record;
  std::shared_ptr<CStgInternal> m_internals;
};

}  // namespace stglib::tstg
