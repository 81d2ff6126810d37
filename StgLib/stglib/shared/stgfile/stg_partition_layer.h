// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_throttling_file.h"

namespace stglib::tstg {
class CDumpIndent;
}

namespace stglib::shared {

// The two streams a storage of the current format lives in: the metadata partition (format page
// at offset 0, then the metadata) and the data partition behind the repository throttling. For a
// normal storage both are the one storage file. Holds no lock and never changes.
class IStgPartitionLayer {
 public:
  virtual std::shared_ptr<IStgFile> GetMetaPartition() = 0;
  virtual std::shared_ptr<CStgThrottlingFile> GetDataPartition() = 0;
  // The metadata partition's, asked through GetMetaPartition.
  virtual stglib::CStgPath GetStgPath();
  virtual std::string GetPathText();
  virtual std::uint32_t GetStgVersion();
  virtual std::ostream& Dump(const stglib::tstg::CDumpIndent& indent, std::ostream& stream) = 0;
  virtual ~IStgPartitionLayer() = default;
};

// The layer of a normal storage over the outermost file of its storage file chain. The
// throttling file holds the layer's only reference to the file.
class CNormalStgPartitionLayer : public IStgPartitionLayer {
 public:
  CNormalStgPartitionLayer(std::shared_ptr<IStgFile> file, std::shared_ptr<io::CRepositoryThrottlingCtx> throttling);

  // The file behind the throttling: metadata is never throttled.
  std::shared_ptr<IStgFile> GetMetaPartition() override;
  std::shared_ptr<CStgThrottlingFile> GetDataPartition() override;
  std::ostream& Dump(const stglib::tstg::CDumpIndent& indent, std::ostream& stream) override;

 private:
  std::shared_ptr<CStgThrottlingFile> m_throttlingFile;
};

}  // namespace stglib::shared
