// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <vector>

#include "StgLib/stglib/pod/remote_call.h"
#include "StgLib/stglib/tstg/cross_item_stg_reader.h"

namespace stglib::pod {

// A storage's cross-item block reader held by the service. Only the block properties cross the
// protocol; reading block data is not carried.
class CProxyCrossItemStgReader : public tstg::ICrossItemStgReader {
 public:
  static constexpr const char* kClassName = "CrossItemStgReader";

  explicit CProxyCrossItemStgReader(class_invoker_ptr_t remote) : m_remote(std::move(remote)) {}

  // "Method CProxyCrossItemStgReader::ReadBlockStoreBlock is not implemented."; sends nothing.
  io::block::data_block_ref_t ReadBlockStoreBlock(const tstg::SInsidePath& path, bool delayLoad) override;
  // "ReadBlocksMeta" with the paths as blob "InsidePaths"; the result is blob "BlocksProps", which
  // holds the property list and nothing after it.
  std::vector<tstg::SBlockProps> ReadBlocksMeta(const std::vector<tstg::SInsidePath>& paths) override;

 private:
  class_invoker_ptr_t m_remote;
};

}  // namespace stglib::pod
