// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/exc/exceptions.h"
#include "core/synch/event.h"
#include "io/disk/async_io_task.h"
#include "nfs/v3/nfs3_records.h"
#include "nfs/rpc/nfs_event.h"
#include "nfs/nfs_item_info.h"
#include "nfs/rpc/rpc_callback.h"

// One object per I/O request of an NFS file. Execute sends the call or the
// chunks of the request and returns at once; when the replies are in, the
// dispatch event fires and the file's dispatcher runs Check, then Complete,
// or after a failure sends it again or runs Fail.
namespace nfs {

class IRpcSession;
class CAsyncRpcCallback;

class INfsCommand {
 public:
  INfsCommand() = default;
  INfsCommand(const INfsCommand&) = delete;
  INfsCommand& operator=(const INfsCommand&) = delete;
  virtual ~INfsCommand() = default;

  virtual std::string GetInfo() const = 0;
  virtual void Execute(const std::shared_ptr<IRpcSession>& session, const event_ptr_t& dispatchEvent,
                       const nfs_fh3& handle) = 0;
  // After the dispatch event: raises the failure, or keeps the result.
  virtual void Check() = 0;
  virtual void Complete() = 0;
  virtual void Fail(const std::exception& error) = 0;
  virtual event_ptr_t GetEvent() const = 0;
  // The dispatch event's trigger id, which the dispatcher waits on.
  std::uint64_t GetEventHandle() const {
    const auto event = GetEvent();
    return event ? event->GetId() : CNfsEvent::kNoTrigger;
  }

  void IncrementRetryCount() { ++m_retryCount; }
  std::uint64_t GetRetryCount() const { return m_retryCount; }

 private:
  std::uint64_t m_retryCount = 0;
};

// One call; its issuer waits on the completion event, then rethrows the
// stored failure or reads the result.
class CNfsSingleCallCommand : public INfsCommand {
 public:
  void Execute(const std::shared_ptr<IRpcSession>& session, const event_ptr_t& dispatchEvent,
               const nfs_fh3& handle) override;
  void Check() override;
  void Complete() override { m_done.set(); }
  // Keeps a copy with "Failed to complete command. %1".
  void Fail(const std::exception& error) override;
  event_ptr_t GetEvent() const override { return m_dispatchEvent; }

  // Waits for Complete or Fail and rethrows what Fail kept.
  void Wait();

 protected:
  virtual std::uint32_t Procedure() const = 0;
  virtual void Encode(CXDRData& out, const nfs_fh3& handle) const = 0;
  // Raises CNfsExc for a status other than 0.
  virtual void Decode(CXDRReader& in) = 0;

 private:
  std::shared_ptr<CAsyncRpcCallback> m_callback;
  event_ptr_t m_dispatchEvent;
  synch::posix_event_t m_done{false};
  std::mutex m_lock;
  std::shared_ptr<exc::exc_base_t> m_error;
};

class CNfsCommandGetAttr : public CNfsSingleCallCommand {
 public:
  std::string GetInfo() const override { return "Command: GETATTR"; }
  const fattr3& GetResult() const { return m_result; }

 protected:
  std::uint32_t Procedure() const override { return kNfs3GetAttr; }
  void Encode(CXDRData& out, const nfs_fh3& handle) const override;
  void Decode(CXDRReader& in) override;

 private:
  fattr3 m_result;
};

// Sets what the attributes hold and always their size.
class CNfsCommandSetAttr : public CNfsSingleCallCommand {
 public:
  explicit CNfsCommandSetAttr(std::shared_ptr<const CNfsItemAttrs> attributes) : m_attributes(std::move(attributes)) {}
  std::string GetInfo() const override { return "Command: SETATTR"; }
  const wcc_data& GetResult() const { return m_result; }

 protected:
  std::uint32_t Procedure() const override { return kNfs3SetAttr; }
  void Encode(CXDRData& out, const nfs_fh3& handle) const override;
  void Decode(CXDRReader& in) override;

 private:
  std::shared_ptr<const CNfsItemAttrs> m_attributes;
  wcc_data m_result;
};

class CNfsCommandCommit : public CNfsSingleCallCommand {
 public:
  CNfsCommandCommit(std::uint64_t offset, std::uint64_t count) : m_offset(offset), m_count(count) {}
  std::string GetInfo() const override;
  const wcc_data& GetResult() const { return m_result; }
  const writeverf3& GetVerifier() const { return m_verifier; }

 protected:
  std::uint32_t Procedure() const override { return kNfs3Commit; }
  void Encode(CXDRData& out, const nfs_fh3& handle) const override;
  void Decode(CXDRReader& in) override;

 private:
  std::uint64_t m_offset;
  std::uint64_t m_count;
  wcc_data m_result;
  writeverf3 m_verifier{};
};

// The task a whole chunked request reports to; the sink of a synchronous
// read or write, which waits on it.
class CNfsAsyncIoBlockCallback : public io::disk::IAsyncIoTask {
 public:
  explicit CNfsAsyncIoBlockCallback(event_ptr_t event) : m_event(std::move(event)) {}
  CNfsAsyncIoBlockCallback() : m_event(std::make_shared<CNfsEvent>(false)) {}

  void OnCompleted() override { m_event->set(); }
  void OnFailed(const std::exception& error) override;
  // NfsAsyncIoTimeoutSec at most: exc::CTimeIsOutExc "Times out waiting for
  // NFS async IO block callback. Timeout: %1 msec". A stored failure is
  // rethrown of its own class.
  void Wait();
  // Rethrows a stored failure of its own class.
  void Check() const;

 private:
  event_ptr_t m_event;
  mutable std::mutex m_lock;
  std::shared_ptr<exc::exc_base_t> m_error;
};

// Counts the chunks of one Execute down: the parent hears once, of the last
// success or of the first failure (logged); later outcomes are dropped.
class CNfsAsyncBlock : public io::disk::IAsyncIoTask {
 public:
  CNfsAsyncBlock(std::int32_t count, std::shared_ptr<io::disk::IAsyncIoTask> parent)
      : m_outstanding(count), m_parent(std::move(parent)) {}

  void OnCompleted() override;
  void OnFailed(const std::exception& error) override;
  // Runs `copy` unless the block failed, was abandoned or drops its data,
  // and holds those off while it runs: the caller of a failed command may
  // reuse its buffer. False when the outcome no longer counts either.
  template <class F>
  bool WithData(F&& copy) {
    std::shared_lock<std::shared_mutex> guard(m_dataLock);
    if (m_failed) return false;
    if (!m_dropData) copy();
    return true;
  }
  // Later outcomes are dropped, and their data with them.
  void Abandon();
  // Later data is dropped; the outcomes still count.
  void DropData();

 private:
  std::mutex m_lock;
  std::shared_mutex m_dataLock;
  std::atomic<std::int32_t> m_outstanding;
  std::atomic<bool> m_failed{false};
  bool m_dropData = false;
  std::shared_ptr<io::disk::IAsyncIoTask> m_parent;
};

// Reads and writes in chunks of the given size, all sent at once. The
// caller's buffer must stay valid until the sink has heard.
class CNfsChunkedCommand : public INfsCommand {
 public:
  void Execute(const std::shared_ptr<IRpcSession>& session, const event_ptr_t& dispatchEvent,
               const nfs_fh3& handle) override;
  void Check() override { m_block->Check(); }
  void Complete() override { m_sink->OnCompleted(); }
  // The sink gets a copy with "Failed to execute command %1".
  void Fail(const std::exception& error) override;
  event_ptr_t GetEvent() const override { return m_dispatchEvent; }
  // The caller stopped waiting and may free its buffer: replies still to
  // come put nothing into it, of this attempt or any later one.
  void DropData();

 protected:
  CNfsChunkedCommand(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t size, std::uint64_t chunkSize,
                     std::shared_ptr<io::disk::IAsyncIoTask> sink);
  virtual std::uint64_t ChunkCount() const = 0;
  virtual void SendChunk(const std::shared_ptr<IRpcSession>& session, const nfs_fh3& handle, std::uint64_t offset,
                         std::uint8_t* buffer, std::uint64_t length, const std::shared_ptr<CNfsAsyncBlock>& block) = 0;
  virtual void BeforeExecute() {}

  std::uint64_t m_offset;
  std::uint8_t* m_buffer;
  std::uint64_t m_size;
  std::uint64_t m_chunkSize;

 private:
  std::shared_ptr<CNfsAsyncIoBlockCallback> m_block;
  std::shared_ptr<CNfsAsyncBlock> m_chunks;  // of the last Execute
  std::mutex m_chunksLock;
  bool m_dropData = false;
  event_ptr_t m_dispatchEvent;
  std::shared_ptr<io::disk::IAsyncIoTask> m_sink;
};

// A chunk ending short fails ("Read chunk failed. Excepted %1 bytes,
// Received %2 bytes"), eof or not: the file clips reads to its size, so a
// short chunk means the file shrank and the rest of the buffer would be stale.
class CNfsCommandRead : public CNfsChunkedCommand {
 public:
  CNfsCommandRead(std::uint64_t offset, void* destination, std::uint64_t size, std::uint64_t chunkSize,
                  std::shared_ptr<io::disk::IAsyncIoTask> sink)
      : CNfsChunkedCommand(offset, static_cast<std::uint8_t*>(destination), size, chunkSize, std::move(sink)) {}
  std::string GetInfo() const override;

 protected:
  std::uint64_t ChunkCount() const override;
  void SendChunk(const std::shared_ptr<IRpcSession>& session, const nfs_fh3& handle, std::uint64_t offset,
                 std::uint8_t* buffer, std::uint64_t length, const std::shared_ptr<CNfsAsyncBlock>& block) override;
};

// The write verifiers the replies of a command brought: a server that
// restarted between two replies lost the uncommitted data of the first.
class CNfsWriteVerifiers {
 public:
  void Add(const writeverf3& verifier);
  // The first verifier seen; false when no reply came yet.
  bool Get(writeverf3& verifier) const;
  // Whether any reply brought another verifier than the first.
  bool Differ() const;

 private:
  mutable std::mutex m_lock;
  bool m_seen = false;
  bool m_differ = false;
  writeverf3 m_first{};
};

// UNSTABLE writes; a short one fails ("Write chunk error: Excepted %1
// bytes, Received %2 bytes"). An empty write completes at once.
class CNfsCommandWrite : public CNfsChunkedCommand {
 public:
  // Of the replies of the last Execute: the data of an earlier attempt is
  // all sent again.
  const CNfsWriteVerifiers& GetVerifiers() const { return *m_verifiers; }

  CNfsCommandWrite(std::uint64_t offset, std::uint64_t size, const void* source, std::uint64_t chunkSize,
                   std::shared_ptr<io::disk::IAsyncIoTask> sink)
      : CNfsChunkedCommand(offset, static_cast<std::uint8_t*>(const_cast<void*>(source)), size, chunkSize,
                           std::move(sink)) {}
  std::string GetInfo() const override;

 protected:
  std::uint64_t ChunkCount() const override;
  void SendChunk(const std::shared_ptr<IRpcSession>& session, const nfs_fh3& handle, std::uint64_t offset,
                 std::uint8_t* buffer, std::uint64_t length, const std::shared_ptr<CNfsAsyncBlock>& block) override;
  void BeforeExecute() override { m_verifiers = std::make_shared<CNfsWriteVerifiers>(); }

 private:
  std::shared_ptr<CNfsWriteVerifiers> m_verifiers = std::make_shared<CNfsWriteVerifiers>();
};

}  // namespace nfs
