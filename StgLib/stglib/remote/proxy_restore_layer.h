// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "StgLib/stglib/pod/remote_call.h"
#include "StgLib/stglib/shared/blockread/block_read_promise.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "core/synch/completion_port.h"

namespace synch {
class thread_t;
}

namespace stglib::pod {

// Reads one frame of a restore layer's data connection: false at the end of the stream, else the
// block's location record and the block. A refusal in the acknowledge code throws the service's
// error; a stream that ends inside a frame throws the stream's short-read error.
bool ReadRestoreDataFrame(io::binary_stream_tt& stream, shared::SDataBlockRef& location,
                          io::block::data_block_ref_t& block);

// A restore layer the service holds. Blocks come back in the reply ("ReadBlockEx", the
// "AsyncExtentRead" option off), as a place in the service's storage without data (mode 2), or,
// by default, announced by "ReadDelayed" and streamed over a data connection of the layer's own,
// which one receive thread reads and hands to the waiting promises in request order:
//   i32 acknowledge code, u32 more (0 ends the stream), 33-byte stored-block location record,
//   serialized data block.
// Any thread may call it. Fetches run one at a time under the request lock (the order of the
// pending queue is the service's order of frames); lock order: request, then queue.
class CProxyRestoreLayer : public shared::IRestoreLayer {
 public:
  static constexpr const char* kClassName = "RestoreLayer";
  static constexpr std::int32_t kDelayedMode = 2;
  static constexpr std::int32_t kReceiverStopWaitMs = 60000;

  // Reads the option and fetches the layer's path ("GetStgLayerPath").
  explicit CProxyRestoreLayer(class_invoker_ptr_t remote);
  // "CloseDataConnection", closes the data connection and waits for the receiver; failures are
  // logged ("Failed to destroy proxy restore layer.").
  ~CProxyRestoreLayer() override;

  stglib::CStgPath GetStgLayerPath() override { return m_path; }
  io::block::data_block_ref_t GetBlockSource(const shared::SBlockRestoreDescriptor& descriptor,
                                             std::uint32_t mode) override;
  // "Invalid data size. Expected: [%1]. Received data size: [%2]." when the reply is not `count`
  // bytes; nothing is copied then.
  void ReadDataInBlock(const shared::SDataBlockRef& ref, std::uint64_t offset, std::uint64_t count,
                       void* buffer) override;
  std::shared_ptr<shared::IRestoreLayerDigestsRecalcHandle> CreateDigestsRecalcHandle() override;

 private:
  struct SPendingRead {
    shared::SDataBlockRef location;
    std::shared_ptr<shared::CBlockReadPromise> promise;
  };

  void OpenDataConnection();
  static void ReceiveProc(void* self);
  void Receive();
  // Fails every queued read with `failure` and keeps it for the later asynchronous fetches.
  void FailPending(const std::exception& failure);

  class_invoker_ptr_t m_remote;
  const bool m_async;
  stglib::CStgPath m_path;
  std::shared_ptr<io::io_dev_t> m_dataConnection;
  std::mutex m_queueLock;
  std::mutex m_requestLock;
  synch::completion_port_t m_receiverFailure;
  std::deque<SPendingRead> m_pending;
  std::shared_ptr<synch::thread_t> m_receiver;
};

}  // namespace stglib::pod
