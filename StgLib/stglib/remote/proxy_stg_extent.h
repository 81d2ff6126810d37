// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "StgLib/stglib/pod/remote_call.h"
#include "StgLib/stglib/shared/stgfile/stg_extent.h"
#include "core/util/guid.h"

namespace io {
class binary_stream_tt;
}
namespace synch {
class completion_port_t;
class thread_t;
}  // namespace synch

namespace stglib::pod {

// A data source of a remote extent: only the text of its storage path.
class CPodExtentStgDataSource : public io::stg::IStgDataSource {
 public:
  explicit CPodExtentStgDataSource(std::string stgPath) : m_stgPath(std::move(stgPath)) {}
  std::string GetPathText() const override { return m_stgPath; }

 private:
  const std::string m_stgPath;
};

// One asynchronous read waiting for its data.
struct SProxyStgExtentAsyncReadRequest {
  std::uint64_t id = 0;
  void* buffer = nullptr;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::shared_ptr<io::disk::IAsyncIoTask> task;
};

// Sends the asynchronous reads of one remote extent and receives their data on a data connection
// of its own, read by one receive thread that completes each read's task.
//
// Each data connection message, little-endian: i32 acknowledge code (-1 ok; -2, -3, -4 carry the
// service's error), u32 continuation (0: the transfer ends, nothing follows), then the async
// request header (see async_request_header.h) and `size` bytes of payload, sent in full even for
// a failed read.
//
// Every read handed to ReadAsync without an exception ends in exactly one OnCompleted or OnFailed:
// a damaged reply fails every pending read with the damage, and a reader that stops (continuation
// 0, destruction) fails those still pending with the reason it stopped. From the first failure on
// ReadAsync throws it.
//
// Any thread may call ReadAsync. Locks: the call lock serialises the "ReadAsync" remote calls, the
// map lock guards the pending map; no thread holds both. Tasks are completed on the receive thread
// outside both locks.
class CProxyStgExtentAsyncReader {
 public:
  static constexpr std::int32_t kStopTimeoutMs = 60000;

  // Opens the data connection, tells the service its id ("InitAsyncDataTransfer") and starts the
  // receive thread.
  explicit CProxyStgExtentAsyncReader(class_invoker_ptr_t remote);
  // Stops; a failure is logged ("ProxyStgExtentAsyncReader failed to stop recv thread").
  ~CProxyStgExtentAsyncReader();
  CProxyStgExtentAsyncReader(const CProxyStgExtentAsyncReader&) = delete;
  CProxyStgExtentAsyncReader& operator=(const CProxyStgExtentAsyncReader&) = delete;

  void ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task);

  const util::guid_t& GetDataId() const { return m_dataId; }

 private:
  using request_ptr_t = std::shared_ptr<SProxyStgExtentAsyncReadRequest>;

  static void DispatchingProc(void* self);
  void Dispatch();
  // `taken` holds the request once it has left the pending map, so a failure after that still
  // reaches its task.
  void ProcessNextRequest(io::binary_stream_tt& stream, request_ptr_t& taken);
  // Marks the reader failed with `error` (the first failure stays) and fails `taken` and every
  // pending read with it.
  void FailAll(const std::exception& error, const request_ptr_t& taken);
  void HandleError(const std::exception& error, const request_ptr_t& taken);
  void Stop();

  std::mutex m_callLock;
  std::mutex m_mapLock;
  std::map<std::uint64_t, request_ptr_t> m_pending;
  class_invoker_ptr_t m_remote;
  std::shared_ptr<io::io_dev_t> m_dataConnection;
  std::shared_ptr<synch::thread_t> m_thread;
  std::shared_ptr<synch::completion_port_t> m_port;
  std::atomic<std::uint64_t> m_counter{0};
  util::guid_t m_dataId;
};

// A storage file that the service opened for this program as a raw extent. Synchronous reads are
// one "Read" call each, the data coming back in the reply; after InitAsyncReader, ReadAsync goes
// through a CProxyStgExtentAsyncReader.
class CProxyStgExtent : public io::stg::IStgExtent {
 public:
  static constexpr const char* kClassName = "StgExtent";

  explicit CProxyStgExtent(class_invoker_ptr_t remote) : m_remote(std::move(remote)) {}

  // Never short: a "Data" blob longer than asked is "Buffer overflow in CProxyStgExtent::Read",
  // a shorter one names the offset and both counts; the buffer is then left as it was.
  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override;
  // "ProxyStgExtent has been opened in Sync mode, ReadAsync is not supported" before InitAsyncReader.
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;
  // The service's storage path for the range, placed on this connection's extent; the offset and
  // size are left as they are.
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t& offset, std::uint64_t& usedSize) override;
  stglib::CStgPath GetStgExtentPath() override;
  // Not carried: "Method CProxyStgExtent::GetFileSize is not implemented.".
  std::uint64_t GetFileSize() override;

  // "ProxyAsyncReader is already initialized" the second time. Call before handing the proxy out.
  void InitAsyncReader();

 private:
  // In this order, so that destruction releases the proxy's hold on the remote object first and
  // then stops the reader, whose hold is the last.
  std::shared_ptr<CProxyStgExtentAsyncReader> m_asyncReader;
  class_invoker_ptr_t m_remote;
};

}  // namespace stglib::pod
