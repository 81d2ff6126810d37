// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/remote/proxy_increment.h"

#include "core/exc/exceptions.h"

#include "io/cnt/blocks_bit_mask.h"
#include "io/cnt/sparse_array.h"
#include "io/digest/digests_list.h"
#include "transfer/serial/streaming_dev.h"

namespace stglib::pod {

using protocol::args_ptr_t;

namespace {

args_ptr_t block_id_args(std::uint64_t blockId) {
  auto args = NoArgs();
  args->SetArg("BlockId", blockId);
  return args;
}

}  // namespace

std::shared_ptr<cnt::CSparseArray<bool>> ReadDefinedBlocksMask(std::int32_t capacity, std::int32_t count,
                                                               std::vector<std::uint8_t> framed) {
  // A mask never sets more blocks than it holds, nor a negative number of them.
  if (capacity < 0 || count < 0 || count > capacity)
    throw exc::runtime_exc_t("Damaged defined-blocks mask: capacity [%1], set blocks [%2].", capacity, count);
  auto mask = std::make_shared<cnt::CSparseArray<bool>>(static_cast<std::uint64_t>(capacity), false);
  if (count == 0) return mask;
  io::binary_stream_tt stream(alglib::serial::create_mem_streaming_in(std::move(framed)));
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t index = 0;
    stream.ReadValue(index);
    mask->Set(static_cast<std::uint64_t>(std::int64_t{index}), true);
  }
  return mask;
}

std::uint64_t CProxyIncrement::GetSrcFileSize() {
  return CallRemoteMethod(m_remote, "GetSrcFileSize", NoArgs())->GetArgUInt64("FileSize");
}

std::uint64_t CProxyIncrement::GetStdBlockSize() {
  return CallForBlockSize(m_remote, "GetStdBlockSize", block_size_width_t::u32);
}

void CProxyIncrement::SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) { CallSetProps(m_remote, *props); }

std::shared_ptr<cnt::CSparseArray<bool>> CProxyIncrement::GetDefinedBlocksMask() {
  return CallAndDecode(m_remote, "GetDefinedBlocksMask", NoArgs(), [](const protocol::CArgsContainer& reply) {
    const std::int32_t capacity = reply.GetArgInt32("Capacity");
    if (capacity == 0) return std::make_shared<cnt::CSparseArray<bool>>(0, false);
    const std::int32_t count = reply.GetArgInt32("SetBlocksNum");
    const protocol::fast_buffer_ptr_t blob = reply.GetBlob("BlocksMask");
    std::vector<std::uint8_t> framed(reinterpret_cast<const std::uint8_t*>(blob->GetData()),
                                     reinterpret_cast<const std::uint8_t*>(blob->GetData()) + blob->GetSize());
    return ReadDefinedBlocksMask(capacity, count, std::move(framed));
  });
}

io::block::compression_spec_t CProxyIncrement::GetCompressionSpec() {
  return CallGetCompressionSpec(m_remote);
}

void CProxyIncrement::WriteBlock(const io::block::fib_block_ref_t& block) {
  auto args = NoArgs();
  args->SetBlob("Block", SerializeToBlob(*block));
  CallRemoteMethod(m_remote, "WriteBlock", args);
}

void CProxyIncrement::ResetBlock(std::uint64_t fibBlockId) {
  CallRemoteMethod(m_remote, "ResetBlock", block_id_args(fibBlockId));
}

io::block::fib_block_ref_t CProxyIncrement::ReadBlockEx(std::uint64_t) { throw NotImplemented("ReadBlockEx"); }

bool CProxyIncrement::HasBlock(std::uint64_t fibBlockId) {
  return CallRemoteMethod(m_remote, "HasBlock", block_id_args(fibBlockId))->GetArgBool("Result");
}

bool CProxyIncrement::IsSparseBlock(std::uint64_t fibBlockId) {
  return CallRemoteMethod(m_remote, "IsSparseBlock", block_id_args(fibBlockId))->GetArgBool("Result");
}

std::string CProxyIncrement::GetDisplayName() {
  return CallRemoteMethod(m_remote, "GetDisplayName", NoArgs())->GetArgString("DisplayName");
}

void CProxyIncrement::SetExpectedSize(std::uint64_t size) {
  auto args = NoArgs();
  args->SetArg("ExpectedSize", size);
  CallRemoteMethod(m_remote, "SetExpectedSize", args);
}

void CProxyIncrement::Complete(std::uint64_t newFibSize) {
  auto args = NoArgs();
  args->SetArg("NewSize", newFibSize);
  CallRemoteMethod(m_remote, "Complete", args);
}

void CProxyIncrement::Clone(const std::shared_ptr<tstg::IIncrement>&) { throw NotImplemented("Clone"); }

void CProxyIncrement::ExportDigests(digest::IEditableDigestsArray& digests) {
  const auto list = CallAndDecode(m_remote, "ExportDigests", NoArgs(), [](const protocol::CArgsContainer& reply) {
    return ReadWholeBlob(reply, "Result", [](io::binary_stream_tt& stream) {
      return digest::CSerializableDigestsList::Deserialize(stream);
    });
  });
  list->CopyTo(digests);
}

void CProxyIncrement::Flush() { CallRemoteMethod(m_remote, "Flush", NoArgs()); }

bool CProxyIncrement::IsFlushNeeded() {
  return CallRemoteMethod(m_remote, "IsFlushNeeded", NoArgs())->GetArgBool("IsFlushNeeded");
}

void CProxyIncrement::ReserveBlocks4Write(const std::shared_ptr<cnt::CBlocksBitMask>& blocks) {
  auto args = NoArgs();
  args->SetBlob("BitMask", SerializeToBlob(*blocks));
  CallRemoteMethod(m_remote, "ReserveBlocks4Write", args);
}

void CProxyIncrement::ResyncBlockStore(const std::shared_ptr<tstg::IIncrement>&, const tstg::copy_progress_ptr_t&,
                                       std::uint8_t) {
  throw NotImplemented("ResyncBlockStore");
}

std::shared_ptr<tstg::CIncrementMeta> CProxyIncrement::GetIncrementMeta() { throw NotImplemented("GetIncrementMeta"); }

std::shared_ptr<tstg::CBlocksStore> CProxyIncrement::GetBlocksStore() { throw NotImplemented("GetBlocksStore"); }

}  // namespace stglib::pod
