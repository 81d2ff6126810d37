// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/remote/proxy_restore_layer.h"

#include <cstring>

#include "StgLib/stglib/remote/proxy_digests_recalc.h"
#include "StgLib/stglib/remote/proxy_stg_extent.h"
#include "core/exc/rethrow.h"
#include "core/synch/thread.h"
#include "io/ack.h"
#include "io/auto_close_dev.h"
#include "io/closeable_dev.h"
#include "logging/channels.h"
#include "logging/options/options.h"

namespace stglib::pod {

namespace {

using protocol::args_ptr_t;
using protocol::CArgsContainer;
using protocol::CFastBufferStream;

protocol::fast_buffer_ptr_t serialize_descriptor(const shared::SBlockRestoreDescriptor& descriptor) {
  CFastBufferStream stream;
  descriptor.Serialize(stream);
  return stream.GetBuffer();
}

}  // namespace

bool ReadRestoreDataFrame(io::binary_stream_tt& stream, shared::SDataBlockRef& location,
                          io::block::data_block_ref_t& block) {
  io::receive_ack(stream);
  if (stream.ReadValue<std::uint32_t>() == 0) return false;
  location = shared::SDataBlockRef::Deserialize(stream);
  block = io::block::CDataBlock::Deserialize(stream);
  return true;
}

CProxyRestoreLayer::CProxyRestoreLayer(class_invoker_ptr_t remote)
    : m_remote(std::move(remote)), m_async(CAgentOptions::Instance().IsAsyncExtentRead()) {
  const args_ptr_t reply = CallRemoteMethod(m_remote, "GetStgLayerPath", std::make_shared<CArgsContainer>());
  if (reply->HasArg("FullPath")) {
    m_path = stglib::CStgPath(reply->GetArgString("FullPath"));
  } else {
    m_path = stglib::CStgPath(reply->GetArgString("Platform"), reply->GetArgString("FsPath"),
                              fslib::extent_location_t(reply->GetArgGuid("ExtentId"), util::guid_t()));
  }
}

CProxyRestoreLayer::~CProxyRestoreLayer() {
  if (m_dataConnection) {
    try {
      std::exception_ptr failure;
      try {
        CallRemoteMethod(m_remote, "CloseDataConnection", std::make_shared<CArgsContainer>());
      } catch (...) {
        failure = std::current_exception();
      }
      if (auto* closeable = dynamic_cast<io::closeable_dev_t*>(m_dataConnection.get())) closeable->Close();
      if (failure) std::rethrow_exception(failure);
      if (m_receiver) m_receiver->wait(kReceiverStopWaitMs);
    } catch (const std::exception& e) {
      logging::channels::stg().error_exc("Failed to destroy proxy restore layer.", e);
    }
  }
  // Joins the receiver, which no longer touches the queue once it has ended.
  m_receiver.reset();
  // Reads nobody will complete now would keep their readers waiting for an hour.
  FailPending(exc::runtime_exc_t("Restore layer [%1] was closed before the block arrived.", m_path.ToString()));
}

io::block::data_block_ref_t CProxyRestoreLayer::GetBlockSource(const shared::SBlockRestoreDescriptor& descriptor,
                                                               std::uint32_t mode) {
  std::lock_guard request(m_requestLock);
  const bool delayed = mode == kDelayedMode;
  if (!delayed && !m_async) {
    auto args = std::make_shared<CArgsContainer>();
    args->SetBlob("BlockDesc", serialize_descriptor(descriptor));
    args->SetArg("DelayLoad", false);
    return CallAndDecode(m_remote, "ReadBlockEx", args, [](const CArgsContainer& reply) {
      return ReadWholeBlob(reply, "DataBlock",
                           [](io::binary_stream_tt& block) { return io::block::CDataBlock::Deserialize(block); });
    });
  }
  std::shared_ptr<shared::CBlockReadPromise> promise;
  if (!delayed) {
    if (!m_dataConnection) OpenDataConnection();
    promise = std::make_shared<shared::CBlockReadPromise>();
    std::lock_guard queue(m_queueLock);
    m_receiverFailure.throw_if_failed();
    m_pending.push_back({descriptor.GetLocation(), promise});
  }
  auto args = std::make_shared<CArgsContainer>();
  args->SetArg("ReadAsync", !delayed);
  args->SetBlob("BlockDesc", serialize_descriptor(descriptor));
  const args_ptr_t reply = CallRemoteMethod(m_remote, "ReadDelayed", args);
  const std::uint64_t offset = reply->GetArgUInt64("Offset");
  const std::uint64_t usedSize = reply->GetArgUInt64("UsedSize");
  const std::uint64_t dataSize = reply->GetArgUInt64("DataSize");
  const auto compression = static_cast<std::uint8_t>(reply->GetArgUInt32("TransformType") & 0xFF);
  const std::uint64_t allocSize = reply->GetArgUInt64("StgAllocSize");
  std::shared_ptr<io::block::IDataBlockSource> source;
  if (promise) {
    promise->SetInfo(usedSize, compression);
    source = promise;
  } else {
    source = std::make_shared<io::block::CSyntheticDataBlockSource>(
        std::make_shared<CPodExtentStgDataSource>(m_path.ToString()), compression, offset, usedSize, allocSize);
  }
  return io::block::CDataBlock::CreateWithSource(dataSize, source, descriptor.GetDigestBuf(), descriptor.GetKeySetId());
}

void CProxyRestoreLayer::OpenDataConnection() {
  if (m_dataConnection) throw exc::runtime_exc_t("Data connection has already been established.");
  const util::guid_t dataId = util::guid_t::create_new();
  m_dataConnection = m_remote->CreateDataConnection(dataId);
  try {
    auto args = std::make_shared<CArgsContainer>();
    args->SetArg("DataId", dataId);
    CallRemoteMethod(m_remote, "OpenDataConnection", args);
    m_receiver = std::make_shared<synch::thread_t>(&CProxyRestoreLayer::ReceiveProc, this,
                                                   util::str_format("data receiver [%1]", m_path.ToString()));
  } catch (const std::exception& e) {
    // The connection stays held, so no second one is opened; without a receiver every later
    // asynchronous fetch would wait for a frame nobody reads.
    FailPending(e);
    throw;
  }
}

void CProxyRestoreLayer::ReceiveProc(void* self) { static_cast<CProxyRestoreLayer*>(self)->Receive(); }

void CProxyRestoreLayer::Receive() {
  try {
    io::auto_close_dev_t guard(m_dataConnection);
    io::binary_stream_tt stream(m_dataConnection);
    for (;;) {
      shared::SDataBlockRef location;
      io::block::data_block_ref_t block;
      if (!ReadRestoreDataFrame(stream, location, block)) {
        // The connection stays open for the destructor to close. Reads still queued, and every
        // later one, would wait for frames that cannot come.
        guard.Reset();
        FailPending(exc::runtime_exc_t("The data connection of restore layer [%1] ended before the block arrived.",
                                       m_path.ToString()));
        return;
      }
      std::lock_guard queue(m_queueLock);
      const std::uint64_t expected = m_pending.empty() ? 0 : m_pending.front().location.storageOffset;
      if (m_pending.empty() || location.storageOffset != expected)
        throw exc::runtime_exc_t("Unexpected data block. Received block at offset: [%1]. Expected offset: [%2].",
                                 location.storageOffset, expected);
      m_pending.front().promise->SetContent(block->GetContentRef());
      m_pending.pop_front();
    }
  } catch (const std::exception& e) {
    logging::channels::stg().error_exc("Proxy restore layer: async receive thread has failed.", e);
    FailPending(e);
  }
}

void CProxyRestoreLayer::FailPending(const std::exception& failure) {
  std::lock_guard queue(m_queueLock);
  m_receiverFailure.set_failed(failure);
  while (!m_pending.empty()) {
    m_pending.front().promise->SetError(failure);
    m_pending.pop_front();
  }
}

void CProxyRestoreLayer::ReadDataInBlock(const shared::SDataBlockRef& ref, std::uint64_t offset, std::uint64_t count,
                                         void* buffer) {
  CFastBufferStream info;
  ref.Serialize(info);
  auto args = std::make_shared<CArgsContainer>();
  args->SetBlob("ReadInfo", info.GetBuffer());
  args->SetArg("OffsetInBlock", offset);
  args->SetArg("DataSize", count);
  const protocol::fast_buffer_ptr_t data = CallRemoteMethod(m_remote, "ReadDataInBlock", args)->GetBlob("Data");
  if (data->GetSize() != count)
    throw exc::runtime_exc_t("Invalid data size. Expected: [%1]. Received data size: [%2].", count, data->GetSize());
  if (count != 0) std::memcpy(buffer, data->GetData(), count);
}

std::shared_ptr<shared::IRestoreLayerDigestsRecalcHandle> CProxyRestoreLayer::CreateDigestsRecalcHandle() {
  const std::uint64_t objId =
      CallRemoteMethod(m_remote, "StartDigestsRecalc", std::make_shared<CArgsContainer>())->GetArgUInt64("ObjId");
  return CreateExtentProxyObject<shared::IRestoreLayerDigestsRecalcHandle, CProxyRestoreLayerDigestsRecalcHandle>(
      m_remote->connection, objId);
}

}  // namespace stglib::pod
