// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/remote/proxy_fib.h"

#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "core/util/checked_cast.h"
#include "io/digest/digests_array.h"

namespace stglib::pod {

using protocol::args_ptr_t;

namespace {

args_ptr_t block_args(const io::block::fib_block_ref_t& block) {
  auto args = NoArgs();
  args->SetBlob("BlockDesc", SerializeToBlob(*block));
  return args;
}

}  // namespace

std::uint64_t CProxyFib::GetFibSize() {
  return CallRemoteMethod(m_remote, "GetFibSize", NoArgs())->GetArgUInt64("FibSize");
}

std::shared_ptr<digest::digests_array_t> CProxyFib::GetBlockDigests() {
  return CallAndDecode(m_remote, "GetBlockDigests", NoArgs(), [](const protocol::CArgsContainer& reply) {
    return ReadWholeBlob(reply, "Digests",
                         [](io::binary_stream_tt& stream) { return digest::digests_array_t::Deserialize(stream); });
  });
}

bool CProxyFib::TryCheckBlockIsSparse(std::uint64_t blockId, bool& isSparse) {
  auto args = NoArgs();
  args->SetArg("BlockId", blockId);
  const args_ptr_t reply = CallRemoteMethod(m_remote, "TryCheckBlockIsSparse", args);
  const bool result = reply->GetArgBool("Result");
  isSparse = reply->GetArgBool("IsSparse");
  return result;
}

std::string CProxyFib::GetDisplayName() {
  return CallRemoteMethod(m_remote, "GetDisplayName", NoArgs())->GetArgString("DisplayName");
}

io::block::compression_spec_t CProxyFib::GetCompressionSpec() {
  return CallGetCompressionSpec(m_remote);
}

void CProxyFib::SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) { CallSetProps(m_remote, *props); }

bool CProxyFib::IsFlushNeeded() {
  return CallRemoteMethod(m_remote, "IsFlushNeeded", NoArgs())->GetArgBool("IsFlushNeeded");
}

void CProxyFib::Flush() { CallRemoteMethod(m_remote, "Flush", NoArgs()); }

void CProxyFib::GetBlockStat(std::uint64_t blockId, bool& exist, bool& overwritten) {
  auto args = NoArgs();
  args->SetArg("BlockId", blockId);
  args->SetArg("Exist", exist);
  args->SetArg("Overwritten", overwritten);
  const args_ptr_t reply = CallRemoteMethod(m_remote, "GetBlockStat", args);
  const bool newExist = reply->GetArgBool("Exist");
  const bool newOverwritten = reply->GetArgBool("Overwritten");
  exist = newExist;
  overwritten = newOverwritten;
}

io::block::fib_block_ref_t CProxyFib::ReadBlockEx(std::uint64_t) { throw NotImplemented("ReadBlockEx"); }

void CProxyFib::DelTailBlocks(std::uint64_t firstBlockId, std::uint64_t blocksNum) {
  auto args = NoArgs();
  args->SetArg("FirstBlockId", firstBlockId);
  args->SetArg("BlocksNum", blocksNum);
  CallRemoteMethod(m_remote, "DelTailBlocks", args);
}

bool CProxyFib::CanReplaceWithoutFlush(const io::block::fib_block_ref_t& blockDesc) {
  return CallRemoteMethod(m_remote, "CanReplaceWithoutFlush", block_args(blockDesc))->GetArgBool("RetVal");
}

void CProxyFib::ReplaceBlock(const io::block::fib_block_ref_t& blockDesc, bool enableFlush) {
  auto args = block_args(blockDesc);
  args->SetArg("EnableFlush", enableFlush);
  CallRemoteMethod(m_remote, "ReplaceBlock", args);
}

void CProxyFib::AppendBlock(const io::block::fib_block_ref_t& blockDesc) {
  CallRemoteMethod(m_remote, "AppendBlock", block_args(blockDesc));
}

void CProxyFib::AppendSparseArea(std::uint64_t blocksCount, std::uint64_t blockSize) {
  auto args = NoArgs();
  args->SetArg("BlocksCount", blocksCount);
  args->SetArg("BlockSize", blockSize);
  CallRemoteMethod(m_remote, "AppendSparseArea", args);
}

void CProxyFib::AppendArchBlocks(std::uint64_t firstFibBlockId, const std::vector<tstg::CFibBlockInfo>& blocks) {
  const auto count = util::checked_cast<std::uint32_t>(blocks.size());
  protocol::CFastBufferStream stream;
  for (const tstg::CFibBlockInfo& info : blocks) tstg::SerializeFibBlockSummary(info, stream);
  auto args = NoArgs();
  args->SetArg("FirstFibBlockId", firstFibBlockId);
  args->SetArg("BlockSummaryCount", count);
  args->SetBlob("BlockSummaryBlob", stream.GetBuffer());
  CallRemoteMethod(m_remote, "AppendArchBlocks", args);
}

void CProxyFib::OnUpdateFail(const std::shared_ptr<synch::i_completion_port>&) {
  logging::channels::stg().warning("CProxyFib::OnUpdateFail is not implemented.");
}

void CProxyFib::Complete() { CallRemoteMethod(m_remote, "Complete", NoArgs()); }

bool CProxyFib::GetBlockDescriptor(std::uint64_t, tstg::CFibBlockInfo&) { throw NotImplemented("GetBlockDescriptor"); }

void CProxyFib::ReplaceBlockRef(std::uint64_t, const tstg::CFibBlockInfo&, bool) {
  throw NotImplemented("ReplaceBlockRef");
}

void CProxyFib::CopyBlocksToBlockStore(const std::shared_ptr<tstg::IIntFib>&, const tstg::copy_progress_ptr_t&, bool) {
  throw NotImplemented("CopyBlocksToBlockStore");
}

std::shared_ptr<tstg::CBlocksStore> CProxyFib::GetBlocksStore() { throw NotImplemented("GetBlocksStore"); }

void CProxyFib::AppendArchBlock(std::uint64_t, const tstg::CFibBlockInfo&) { throw NotImplemented("AppendArchBlock"); }

void CProxyFib::SetBlockInBlob(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t, const crypto::CKeySetId&) {
  throw NotImplemented("SetBlockInBlob");
}

}  // namespace stglib::pod
