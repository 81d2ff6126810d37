// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/remote/proxy_patch.h"

namespace stglib::pod {

using protocol::args_ptr_t;

void CProxyPatch::SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) { CallSetProps(m_remote, *props); }

bool CProxyPatch::IsFlushNeeded() {
  return CallRemoteMethod(m_remote, "IsFlushNeeded", NoArgs())->GetArgBool("IsFlushNeeded");
}

void CProxyPatch::WriteBlock(const io::block::fib_block_ref_t& block) {
  auto args = NoArgs();
  args->SetBlob("Block", SerializeToBlob(*block));
  CallRemoteMethod(m_remote, "WriteBlock", args);
}

void CProxyPatch::LinkFibBlock(std::uint64_t, const tstg::CFibBlockInfo&) { throw NotImplemented("LinkFibBlock"); }

std::string CProxyPatch::GetDisplayName() {
  return CallRemoteMethod(m_remote, "GetDisplayName", NoArgs())->GetArgString("DisplayName");
}

void CProxyPatch::Complete() { CallRemoteMethod(m_remote, "Complete", NoArgs()); }

void CProxyPatch::ResyncBlockStore(const std::shared_ptr<tstg::IPatch>&, const tstg::copy_progress_ptr_t&,
                                   std::uint8_t) {
  throw NotImplemented("ResyncBlockStore");
}

std::shared_ptr<tstg::CBlocksStore> CProxyPatch::GetBlocksStore() { throw NotImplemented("GetBlocksStore"); }

void CProxyPatch::Flush() { CallRemoteMethod(m_remote, "Flush", NoArgs()); }

}  // namespace stglib::pod
