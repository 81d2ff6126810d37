// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/remote/proxy_stg_extent.h"

#include <cstring>
#include <stdexcept>

#include "StgLib/stglib/pod/async_request_header.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/synch/completion_port.h"
#include "core/synch/thread.h"
#include "core/util/checked_cast.h"
#include "fs/extent_path.h"
#include "io/ack.h"
#include "io/auto_close_dev.h"
#include "io/disk/async_io_task.h"
#include "logging/channels.h"

namespace stglib::pod {

namespace {

// The reason given to reads that no reply will answer any more.
constexpr const char* kTransferEndedText =
    "ProxyStgExtentAsyncReader stopped: the service ended the asynchronous data transfer.";
// Given to reads still pending when the reader is destroyed.
constexpr const char* kReaderStoppedText = "ProxyStgExtentAsyncReader stopped.";

// A socket may hand a large payload over in pieces; only the end of the data makes it short.
std::uint64_t ReadAll(io::io_dev_t& device, void* buffer, std::uint64_t size) {
  auto* bytes = static_cast<char*>(buffer);
  std::uint64_t done = 0;
  while (done < size) {
    const std::uint64_t n = device.Read(bytes + done, size - done);
    // A read of 0 bytes means the data has ended. For a size of 65536 arriving as 40000 and 25536
    // bytes, the loop runs twice and returns 65536; if the data ends after the first piece it
    // returns 40000, and the caller must compare the result with what it asked for.
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace

// Sets up a second connection for asynchronous reads: requests go out as remote calls, while data
// comes back on the data connection, where the receive thread matches it to requests by id. The id
// in m_dataId ties the two together, so the same value goes into the connection, the init call and
// the later reset.
CProxyStgExtentAsyncReader::CProxyStgExtentAsyncReader(class_invoker_ptr_t remote)
    : m_remote(std::move(remote)),
      m_port(std::make_shared<synch::completion_port_t>()),
      m_dataId(util::guid_t::create_new()) {
  if (!m_remote) throw std::invalid_argument("ptrInvoker is null");
  m_dataConnection = m_remote->CreateDataConnection(m_dataId);
  auto args = std::make_shared<protocol::CArgsContainer>();
  args->SetArg("DataId", m_dataId);
  CallRemoteMethod(m_remote, "InitAsyncDataTransfer", args);
  // Started last, because the thread uses the port and the data connection at once, and because an
  // exception in an earlier step then leaves no thread running on a half-built object.
  m_thread = std::make_shared<synch::thread_t>(&CProxyStgExtentAsyncReader::DispatchingProc, this,
                                               "ProxyStgExtentAsync recv thread");
}

// Stopping and failing the leftover reads sit in separate try blocks, so an error in the first
// does not skip the second, and neither error leaves the destructor.
CProxyStgExtentAsyncReader::~CProxyStgExtentAsyncReader() {
  try {
    Stop();
  } catch (const std::exception& e) {
    logging::channels::stg().error_exc("ProxyStgExtentAsyncReader failed to stop recv thread", e);
  }
  // Reads the receive thread never saw (it had ended, or did not stop in time) are not left to
  // wait for ever.
  try {
    FailAll(exc::runtime_exc_t(kReaderStoppedText), nullptr);
  } catch (const std::exception& e) {
    logging::channels::stg().error_exc("ProxyStgExtentAsyncReader failed to handle error", e);
  }
}

void CProxyStgExtentAsyncReader::ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                                           const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  // Refuses early, before anything is allocated, when the receiver has already failed or been
  // stopped.
  m_port->throw_if_failed();
  auto request = std::make_shared<SProxyStgExtentAsyncReadRequest>();
  // fetch_add returns the old value, so with the counter at 4 this read gets id 5. The increment
  // is atomic, which lets several threads take ids without a lock.
  request->id = m_counter.fetch_add(1) + 1;
  request->buffer = buffer;
  request->size = size;
  request->offset = offset;
  request->task = task;
  {
    // Checked again under the map lock: a failure sweeps the map after it is stored, so a read
    // either is refused here or is swept.
    std::lock_guard lock(m_mapLock);
    m_port->throw_if_failed();
    // Registered before the request is sent, because the receive thread may see the answer before
    // the remote call has returned here.
    m_pending.emplace(request->id, request);
  }
  try {
    // Requests are sent one at a time. The map lock is not held during the call, so the receive
    // thread can go on taking finished requests out of the map.
    std::lock_guard lock(m_callLock);
    auto args = std::make_shared<protocol::CArgsContainer>();
    args->SetArg("Offset", offset);
    args->SetArg("BufSize", size);
    args->SetArg("Id", request->id);
    CallRemoteMethod(m_remote, "ReadAsync", args);
  } catch (const std::exception&) {
    // The caller hears of this read by the exception; its task must not hear of it as well.
    std::lock_guard lock(m_mapLock);
    m_pending.erase(request->id);
    throw;
  }
}

void CProxyStgExtentAsyncReader::DispatchingProc(void* self) {
  static_cast<CProxyStgExtentAsyncReader*>(self)->Dispatch();
}

void CProxyStgExtentAsyncReader::Dispatch() {
  logging::channels::stg().info("Starting CProxyStgExtentAsyncReader DispatchingProc");
  // Declared outside the try block so that the handler can still reach a request that has left the
  // map but has not been answered.
  request_ptr_t taken;
  {
    io::auto_close_dev_t holder(m_dataConnection);
    try {
      io::binary_stream_tt stream(m_dataConnection);
      for (;;) {
        // Each round reads the acknowledge code, then a u32. Zero ends the transfer; any other
        // value announces a header and its payload, which ProcessNextRequest consumes in full so
        // that the next round starts at a frame boundary.
        io::receive_ack(stream);
        if (stream.ReadValue<std::uint32_t>() == 0) break;
        ProcessNextRequest(stream, taken);
      }
      // The service's end is no error, but nothing will answer the reads still pending.
      logging::channels::stg().info(kTransferEndedText);
      FailAll(exc::runtime_exc_t(kTransferEndedText), nullptr);
    } catch (const std::exception& e) {
      HandleError(e, taken);
    }
  }
  logging::channels::stg().info("CProxyStgExtentAsyncReader DispatchingProc stopped");
}

// Handles one frame. `taken` passes ownership of the current request back to Dispatch: it is set
// once the request leaves the map and cleared just before its task is told, so an error in between
// still reaches that task through FailAll.
void CProxyStgExtentAsyncReader::ProcessNextRequest(io::binary_stream_tt& stream, request_ptr_t& taken) {
  try {
    // Lets a stop or failure recorded on the port end the loop at the next frame, even when the
    // stream itself is still readable.
    m_port->throw_if_failed();
    const auto header = protocol::SAsyncRequestHeader::Deserialize(stream);
    {
      // The lock covers only lookup and removal, not the payload read below, so new reads can
      // register while data is arriving. Looking up by id allows answers in any order.
      std::lock_guard lock(m_mapLock);
      const auto found = m_pending.find(header->requestId);
      if (found == m_pending.end())
        throw exc::runtime_exc_t("ProxyStgExtentAsyncReader failed to found request with id: %1", header->requestId);
      taken = found->second;
      m_pending.erase(found);
    }
    // Checked before the payload is read, so a mismatch leaves the caller's buffer unwritten. A
    // header announcing 4096 bytes for a request of 8192 throws here.
    if (header->size != taken->size)
      throw exc::runtime_exc_t("Size in header: %1 is not equal requested size: %2", header->size, taken->size);
    const std::uint64_t read = ReadAll(*m_dataConnection, taken->buffer, taken->size);
    if (read != taken->size)
      throw exc::runtime_exc_t("Read bytes: %1 is not equal requested size: %2", read, taken->size);
    // The task is moved out and `taken` cleared before the callback runs. If the callback throws,
    // FailAll then finds no request here and the task is not told a second time.
    const std::shared_ptr<io::disk::IAsyncIoTask> task = std::move(taken->task);
    taken.reset();
    // The error is looked at only after the payload has been read, so a frame that carries an
    // error must also bring the full requested size.
    if (header->error)
      task->OnFailed(*header->error);
    else
      task->OnCompleted();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("ProxyStgExtentAsyncReader failed to process next request", e);
  }
}

void CProxyStgExtentAsyncReader::FailAll(const std::exception& error, const request_ptr_t& taken) {
  // The first recorded failure stays: when Stop has already set its reason, a later error does not
  // replace it.
  if (!m_port->is_completed()) m_port->set_failed(error);
  std::map<std::uint64_t, request_ptr_t> failed;
  {
    std::lock_guard lock(m_mapLock);
    // The swap empties the shared map in one step, and the callbacks then work on a local map. A
    // callback that calls ReadAsync can therefore take the map lock again without a deadlock.
    failed.swap(m_pending);
  }
  // The request in progress is no longer in the pending map, so it is added by hand. With 7 and 9
  // pending and 5 in progress, the tasks are told in the order 5, 7, 9.
  if (taken && taken->task) failed.emplace(taken->id, taken);
  // Outside the lock, in id order; each task hears once, and one that throws does not keep the
  // others from hearing.
  for (auto& [id, request] : failed) {
    try {
      request->task->OnFailed(error);
    } catch (const std::exception& e) {
      logging::channels::stg().error_exc("ProxyStgExtentAsyncReader failed to handle error", e);
    }
  }
}

// Runs inside Dispatch's own handler, so a second exception is logged here instead of leaving the
// thread procedure.
void CProxyStgExtentAsyncReader::HandleError(const std::exception& error, const request_ptr_t& taken) {
  try {
    logging::channels::stg().error_exc("ProxyStgExtentAsyncReader DispatchingProc error", error);
    FailAll(error, taken);
  } catch (const std::exception& e) {
    logging::channels::stg().error_exc("ProxyStgExtentAsyncReader failed to handle error", e);
  }
}

void CProxyStgExtentAsyncReader::Stop() {
  io::auto_close_dev_t holder(m_dataConnection);
  try {
    auto args = std::make_shared<protocol::CArgsContainer>();
    args->SetArg("DataId", m_dataId);
    CallRemoteMethod(m_remote, "ResetAsyncDataTransfer", args);
  } catch (const std::exception& e) {
    // Only a warning: the service may be unreachable, and the local thread has to be stopped all
    // the same.
    logging::channels::stg().warning_exc("ProxyStgExtentAsyncReader failed to reset stub async reader", e);
  }
  // A thread that has already ended needs no signal and no wait.
  if (m_thread && m_thread->is_running()) {
    logging::channels::stg().info(util::str_format("Send signal for stop async reader recv thread, connectionID(%1).",
                                                   util::guid_to_astr(m_dataId)));
    // Set before the connection is closed, so that the read error which the closing causes in the
    // receive thread finds the port completed and does not replace this reason.
    m_port->set_failed(exc::runtime_exc_t("Stopping ProxyStgExtentAsyncReader thread..."));
    // A receive thread blocked in a read would only see the signal at the service's next message;
    // closing the connection wakes it now.
    try {
      holder.Close();
    } catch (const std::exception& e) {
      logging::channels::stg().warning_exc("ProxyStgExtentAsyncReader failed to close its data connection", e);
    }
    m_thread->join(kStopTimeoutMs);
    logging::channels::stg().info("ProxyStgExtentAsyncReader thread is stopped.");
  }
}

void CProxyStgExtent::Read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  // "BufSize" travels as a u32, so one call can ask for at most 4294967295 bytes.
  const auto bufSize = util::checked_cast<std::uint32_t>(size);
  auto args = std::make_shared<protocol::CArgsContainer>();
  args->SetArg("Offset", offset);
  args->SetArg("BufSize", bufSize);
  const protocol::fast_buffer_ptr_t data = CallRemoteMethod(m_remote, "Read", args)->GetBlob("Data");
  // Both size checks come before the copy, so a wrong reply leaves the buffer unchanged. For a
  // request of 4096 bytes, a blob of 5000 fails here and one of 4000 fails in the next check.
  if (data->GetSize() > size) throw exc::runtime_exc_t("Buffer overflow in CProxyStgExtent::Read");
  // A short blob would leave the buffer's tail as it was and pass it on as data.
  if (data->GetSize() < size)
    throw exc::runtime_exc_t(
        "Short read of the remote extent (object id %1) at offset [%2]: received [%3] bytes of [%4].", m_remote->objId,
        offset, data->GetSize(), size);
  // With size 0 the buffer may be null, and memcpy must not be given a null pointer even for 0
  // bytes.
  if (size != 0) std::memcpy(buffer, data->GetData(), size);
}

void CProxyStgExtent::ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                                const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  // The asynchronous reader exists only after InitAsyncReader has succeeded; until then only Read
  // can be used.
  if (!m_asyncReader)
    throw exc::runtime_exc_t("ProxyStgExtent has been opened in Sync mode, ReadAsync is not supported");
  m_asyncReader->ReadAsync(offset, buffer, util::checked_cast<std::uint32_t>(size), task);
}

std::shared_ptr<io::stg::IStgDataSource> CProxyStgExtent::GetDataSource(std::uint64_t& offset,
                                                                        std::uint64_t& usedSize) {
  auto args = std::make_shared<protocol::CArgsContainer>();
  args->SetArg("Offset", offset);
  args->SetArg("UsedSize", usedSize);
  const CStgPath remotePath(CallRemoteMethod(m_remote, "GetDataSourceStgPath", args)->GetArgString("StgPath"));
  // Platform and path are kept from the service's answer, but the location is rebuilt with this
  // connection's id, so the path refers to the extent through the connection it was obtained on.
  // `offset` and `usedSize` are sent but not assigned here.
  const CStgPath path(remotePath.GetEffectivePlatform(), remotePath.GetEffectivePath(),
                      fslib::extent_location_t(m_remote->connection->GetId(), util::guid_t()));
  return std::make_shared<CPodExtentStgDataSource>(path.ToString());
}

CStgPath CProxyStgExtent::GetStgExtentPath() {
  const protocol::args_ptr_t reply =
      CallRemoteMethod(m_remote, "GetStgExtentPath", std::make_shared<protocol::CArgsContainer>());
  const std::string fsPath = reply->GetArgString("FsPath");
  const std::string platform = reply->GetArgString("Platform");
  return CStgPath(platform, fsPath, fslib::extent_location_t(reply->GetArgGuid("ExtentId"), util::guid_t()));
}

std::uint64_t CProxyStgExtent::GetFileSize() { throw exc::CNotImplExc("CProxyStgExtent", "GetFileSize"); }

void CProxyStgExtent::InitAsyncReader() {
  if (m_asyncReader) throw exc::runtime_exc_t("ProxyAsyncReader is already initialized");
  // Assigned only once the constructor has finished, so a failed start leaves the member empty and
  // the call can be repeated.
  m_asyncReader = std::make_shared<CProxyStgExtentAsyncReader>(m_remote);
}

}  // namespace stglib::pod
