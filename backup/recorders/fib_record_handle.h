// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "io/block/compression_spec.h"

namespace cnt {
class CPropsDictionary;
}
namespace digest {
class digests_array_t;
}
namespace io::area {
class area_write_dev_t;
}

namespace backup {

class IFibRecorder;

// One item being recorded: how its blocks are to be written, the digests of its previous
// version, and the recorder that takes its areas. Calls must not overlap.
class IFibRecordHandle {
 public:
  // True when the item holds a previous version whose digests GetDigests gives.
  virtual bool IsIncremental() = 0;
  // The block digests of the previous version, one per FIB block.
  virtual std::shared_ptr<digest::digests_array_t> GetDigests() = 0;
  virtual std::shared_ptr<IFibRecorder> GetRecorder() = 0;
  // The same recorder as GetRecorder, seen as a sink of areas.
  virtual std::shared_ptr<io::area::area_write_dev_t> GetAreaWriter() = 0;
  virtual std::uint64_t GetStdBlockSize() = 0;
  // The compression blocks written into this item must have.
  virtual io::block::compression_spec_t GetCompressionSpec() = 0;
  virtual void SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) = 0;
  // Makes what was recorded so far durable.
  virtual void Flush() = 0;
  virtual ~IFibRecordHandle() = default;
};

}  // namespace backup
