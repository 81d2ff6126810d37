// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"

#include "StgLib/stglib/shared/util/meta_dump.h"

namespace stglib::shared {

stglib::CStgPath IStgPartitionLayer::GetStgPath() { return GetMetaPartition()->GetStgPath(); }

std::string IStgPartitionLayer::GetPathText() { return GetMetaPartition()->GetPathText(); }

std::uint32_t IStgPartitionLayer::GetStgVersion() { return GetMetaPartition()->GetStgVersion(); }

CNormalStgPartitionLayer::CNormalStgPartitionLayer(std::shared_ptr<IStgFile> file,
                                                   std::shared_ptr<io::CRepositoryThrottlingCtx> throttling)
    : m_throttlingFile(std::make_shared<CStgThrottlingFile>(std::move(file), std::move(throttling))) {}

std::shared_ptr<IStgFile> CNormalStgPartitionLayer::GetMetaPartition() { return m_throttlingFile->GetFile(); }

std::shared_ptr<CStgThrottlingFile> CNormalStgPartitionLayer::GetDataPartition() { return m_throttlingFile; }

std::ostream& CNormalStgPartitionLayer::Dump(const stglib::tstg::CDumpIndent& indent, std::ostream& stream) {
  stream << indent.GetText() << "Normal storage partition layer." << std::endl;
  stream.flush();
  return stream;
}

}  // namespace stglib::shared
