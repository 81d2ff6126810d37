// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/remote/proxy_cross_item_stg_reader.h"

#include "StgLib/stglib/shared/blockread/data_block_listing.h"

namespace stglib::pod {

io::block::data_block_ref_t CProxyCrossItemStgReader::ReadBlockStoreBlock(const tstg::SInsidePath&, bool) {
  throw exc::CNotImplExc("CProxyCrossItemStgReader::ReadBlockStoreBlock");
}

std::vector<tstg::SBlockProps> CProxyCrossItemStgReader::ReadBlocksMeta(const std::vector<tstg::SInsidePath>& paths) {
  protocol::CFastBufferStream pathsStream;
  shared::SerializeDataBlockPaths(paths, pathsStream);
  auto args = std::make_shared<protocol::CArgsContainer>();
  args->SetBlob("InsidePaths", pathsStream.GetBuffer());
  return CallAndDecode(m_remote, "ReadBlocksMeta", args, [](const protocol::CArgsContainer& reply) {
    std::vector<tstg::SBlockProps> props;
    ReadWholeBlob(reply, "BlocksProps",
                  [&](io::binary_stream_tt& stream) { shared::DeserializeDataBlocksProps(stream, props); });
    return props;
  });
}

}  // namespace stglib::pod
