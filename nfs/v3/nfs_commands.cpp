// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/v3/nfs_commands.h"

#include <algorithm>
#include <vector>

#include "core/exc/platform_exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "nfs/rpc/async_rpc_session.h"
#include "nfs/nfs_options.h"
#include "nfs/v3/nfs_status.h"
#include "nfs/rpc/rpc_message.h"
#include "nfs/rpc/rpc_session.h"
#include "nfs/rpc/xdr.h"

namespace nfs {

namespace {

// Turns NFS requests into RPC calls and their replies into one outcome per request. A single-call
// command sends one call and decodes the reply when Check runs, while its issuer sleeps in Wait
// until Complete or Fail. A read or write is cut into chunks whose callbacks report to a shared
// CNfsAsyncBlock; it counts successes down, passes on the first failure and so fires the dispatch
// event, after which the outcome reaches the sink through Complete or Fail. A command can be
// executed again, so each Execute replaces the callback or block of the attempt before it.
void CheckCommandStatus(std::uint32_t status) {
  if (status != kNfs3Ok) throw CNfsExc(status);
}

// Takes the reply for one chunk of a read. It holds a bare pointer into the caller's buffer, so it
// writes there only through WithData, which skips the copy once the block has failed, been
// abandoned or dropped its data.
class CNfsReadChunkCallback : public IRpcCallback {
 public:
  CNfsReadChunkCallback(std::uint64_t offset, std::uint8_t* destination, std::uint64_t length,
                        std::shared_ptr<CNfsAsyncBlock> block)
      : m_offset(offset), m_destination(destination), m_length(length), m_block(std::move(block)) {}

  void OnResponse(const std::shared_ptr<CRpcResponse>& response) override {
    try {
      logging::trace_fail_t scope(logging::channels::nfs(), "Read chunk complete, checking results...");
      READ3res result;
      Deserialize(result, *response->GetReader());
      const std::uint32_t count = result.GetCount();
      // Tested before the copy: exactly m_length bytes belong to this chunk, and a longer reply
      // would run into the next chunk's part of the buffer or past its end.
      if (count != m_length)
        throw exc::runtime_exc_t(
            util::str_format("Read chunk failed. Excepted %1 bytes, Received %2 bytes", m_length, count));
      const bool kept = m_block->WithData([&] { result.GetData(count, m_destination); });
      scope.finish_quietly();
      if (kept) m_block->OnCompleted();
    } catch (const std::exception& e) {
      OnError(e);
    }
  }

  void OnError(const std::exception& error) override {
    const auto copy = exc::clone_exception(error);
    copy->add_trace_msg(util::str_format("Failed to read chunk. Offset: % 1, Chunk size: % 2", m_offset, m_length));
    m_block->OnFailed(*copy);
  }

 private:
  std::uint64_t m_offset;
  std::uint8_t* m_destination;
  std::uint64_t m_length;
  std::shared_ptr<CNfsAsyncBlock> m_block;
};

class CNfsWriteChunkCallback : public IRpcCallback {
 public:
  CNfsWriteChunkCallback(std::uint64_t offset, std::uint64_t length, std::shared_ptr<CNfsAsyncBlock> block,
                         std::shared_ptr<CNfsWriteVerifiers> verifiers)
      : m_offset(offset), m_length(length), m_block(std::move(block)), m_verifiers(std::move(verifiers)) {}

  void OnResponse(const std::shared_ptr<CRpcResponse>& response) override {
    try {
      logging::trace_fail_t scope(logging::channels::nfs(), "Write chunk complete, checking results...");
      WRITE3res result;
      Deserialize(result, *response->GetReader());
      const std::uint32_t count = result.GetCount();
      // Stored before the chunk counts as done, so when the last chunk fires the dispatch event
      // the set already holds the verifiers of all replies.
      m_verifiers->Add(result.verf);
      if (count != m_length)
        throw exc::runtime_exc_t(
            util::str_format("Write chunk error: Excepted %1 bytes, Received %2 bytes", m_length, count));
      scope.finish_quietly();
      m_block->OnCompleted();
    } catch (const std::exception& e) {
      OnError(e);
    }
  }

  void OnError(const std::exception& error) override {
    const auto copy = exc::clone_exception(error);
    copy->add_trace_msg(util::str_format("Failed to write chunk. Offset: % 1, Chunk size: % 2", m_offset, m_length));
    m_block->OnFailed(*copy);
  }

 private:
  std::uint64_t m_offset;
  std::uint64_t m_length;
  std::shared_ptr<CNfsAsyncBlock> m_block;
  std::shared_ptr<CNfsWriteVerifiers> m_verifiers;
};

}  // namespace

// Only the first verifier is kept; later ones are compared with it. Replies with A, A, B leave A
// stored and m_differ true, and a further A doesn't clear it.
void CNfsWriteVerifiers::Add(const writeverf3& verifier) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_seen) {
    m_seen = true;
    m_first = verifier;
  } else if (verifier != m_first) {
    m_differ = true;
  }
}

bool CNfsWriteVerifiers::Get(writeverf3& verifier) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_seen) verifier = m_first;
  return m_seen;
}

bool CNfsWriteVerifiers::Differ() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_differ;
}

// A resend makes a new callback, so a late reply to the earlier attempt lands in an object that
// Check no longer reads.
void CNfsSingleCallCommand::Execute(const std::shared_ptr<IRpcSession>& session, const event_ptr_t& dispatchEvent,
                                    const nfs_fh3& handle) {
  m_dispatchEvent = dispatchEvent;
  const auto request = MakeNfs3Request(Procedure(), kAuthSys, session->GetMachineName());
  Encode(*request->GetData(), handle);
  m_callback = std::make_shared<CAsyncRpcCallback>(dispatchEvent);
  session->SendRequest(request, m_callback);
}

// Runs on the dispatcher thread. A failed call is raised before the response is touched; Decode
// then raises for a bad status, or stores its result before Complete wakes the issuer that reads
// it.
void CNfsSingleCallCommand::Check() {
  m_callback->Check();
  Decode(*m_callback->GetResponse()->GetReader());
}

// The error must be stored before m_done is set, or the woken issuer could find none and take the
// command for a success.
void CNfsSingleCallCommand::Fail(const std::exception& error) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_error = exc::clone_exception(error);
    m_error->add_trace_msg(util::str_format("Failed to complete command. %1", GetInfo()));
  }
  m_done.set();
}

// The pointer is copied under the lock and rethrown after its release, on the issuer's own thread.
void CNfsSingleCallCommand::Wait() {
  m_done.wait(-1);
  std::shared_ptr<exc::exc_base_t> error;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    error = m_error;
  }
  if (error) error->rethrow();
}

void CNfsCommandGetAttr::Encode(CXDRData& out, const nfs_fh3& handle) const { Serialize(GETATTR3args{handle}, out); }

void CNfsCommandGetAttr::Decode(CXDRReader& in) {
  GETATTR3res result;
  Deserialize(result, in);
  CheckCommandStatus(result.status);
  m_result = result.obj_attributes;
}

void CNfsCommandSetAttr::Encode(CXDRData& out, const nfs_fh3& handle) const {
  SETATTR3args args;
  args.object = handle;
  args.new_attributes = m_attributes->ToSattr3();
  // Set after ToSattr3, overriding whatever it put in the size fields.
  args.new_attributes.set_size = true;
  args.new_attributes.size = m_attributes->GetSize();
  Serialize(args, out);
}

void CNfsCommandSetAttr::Decode(CXDRReader& in) {
  SETATTR3res result;
  Deserialize(result, in);
  CheckCommandStatus(result.status);
  m_result = result.obj_wcc;
}

std::string CNfsCommandCommit::GetInfo() const {
  return util::str_format("Command: COMMIT, Offset: %1, Data size: %2", m_offset, m_count);
}

void CNfsCommandCommit::Encode(CXDRData& out, const nfs_fh3& handle) const {
  COMMIT3args args;
  args.file = handle;
  args.offset = m_offset;
  args.count = util::checked_cast<std::uint32_t>(m_count);
  Serialize(args, out);
}

void CNfsCommandCommit::Decode(CXDRReader& in) {
  COMMIT3res result;
  Deserialize(result, in);
  CheckCommandStatus(result.status);
  m_result = result.file_wcc;
  m_verifier = result.verf;
}

// Error first, event second: whoever the event wakes calls Check and must find the error there.
void CNfsAsyncIoBlockCallback::OnFailed(const std::exception& error) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_error = exc::clone_exception(error);
  }
  m_event->set();
}

void CNfsAsyncIoBlockCallback::Wait() {
  // Widened to 64 bits before the multiplication, then capped at the largest signed 32-bit wait.
  // 60 s gives 60000 ms; 3000000 s would give 3000000000 and is cut to 2147483647.
  const std::uint64_t timeoutMs = std::uint64_t{GetNfsOptions().NfsAsyncIoTimeoutSec} * 1000;
  const auto waitMs = static_cast<std::int32_t>(std::min<std::uint64_t>(timeoutMs, 0x7fffffff));
  if (!m_event->wait(waitMs))
    throw exc::CTimeIsOutExc(
        util::str_format("Times out waiting for NFS async IO block callback. Timeout: %1 msec", timeoutMs));
  Check();
}

void CNfsAsyncIoBlockCallback::Check() const {
  std::shared_ptr<exc::exc_base_t> error;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    error = m_error;
  }
  if (error) error->rethrow();
}

// A failed chunk doesn't count down, so once one has failed the count can't reach 0 and report a
// success as well.
void CNfsAsyncBlock::OnCompleted() {
  if (m_failed) return;
  if (--m_outstanding == 0) m_parent->OnCompleted();
}

// Taking the lock exclusively waits for copies running in WithData; after the return none writes
// to the caller's buffer any more.
void CNfsAsyncBlock::Abandon() {
  std::unique_lock<std::shared_mutex> guard(m_dataLock);
  m_failed = true;
}

void CNfsAsyncBlock::DropData() {
  std::unique_lock<std::shared_mutex> guard(m_dataLock);
  m_dropData = true;
}

// m_lock lets one failure at a time through, so the parent hears of the first only. The flag is
// set under m_dataLock, which lets a running copy end before the parent, and through it the owner
// of the buffer, learns of the failure.
void CNfsAsyncBlock::OnFailed(const std::exception& error) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_failed) return;
  {
    std::unique_lock<std::shared_mutex> data(m_dataLock);
    // Abandon takes only m_dataLock and may have set the flag since the test above.
    if (m_failed) return;
    m_failed = true;
  }
  const auto copy = exc::clone_exception(error);
  logging::channels::nfs().error_exc("NFS chunk failed", *copy);
  m_parent->OnFailed(*copy);
}

CNfsChunkedCommand::CNfsChunkedCommand(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t size,
                                       std::uint64_t chunkSize, std::shared_ptr<io::disk::IAsyncIoTask> sink)
    : m_offset(offset), m_buffer(buffer), m_size(size), m_chunkSize(chunkSize), m_sink(std::move(sink)) {
  // ChunkCount divides by this value.
  if (m_chunkSize == 0) throw exc::runtime_exc_t("NFS chunk size is 0");
}

// Called under the file's lock, for the first attempt and for each retry. m_chunks and m_dropData
// have a lock of their own because DropData comes from the waiting caller's thread, without the
// file's lock.
void CNfsChunkedCommand::Execute(const std::shared_ptr<IRpcSession>& session, const event_ptr_t& dispatchEvent,
                                 const nfs_fh3& handle) {
  {
    std::lock_guard<std::mutex> guard(m_chunksLock);
    // Replies to the earlier attempt must neither write to the buffer nor count toward the new
    // one.
    if (m_chunks) m_chunks->Abandon();
    m_chunks.reset();
  }
  // For a write this swaps in an empty verifier set, so verifiers of an earlier attempt don't
  // count.
  BeforeExecute();
  m_dispatchEvent = dispatchEvent;
  m_block = std::make_shared<CNfsAsyncIoBlockCallback>(dispatchEvent);
  const auto count = util::checked_cast<std::int32_t>(ChunkCount());
  // Nothing to send: the dispatcher finds it done at once.
  if (count == 0) {
    m_block->OnCompleted();
    return;
  }
  const auto block = std::make_shared<CNfsAsyncBlock>(count, m_block);
  {
    std::lock_guard<std::mutex> guard(m_chunksLock);
    // The caller may have given up between two attempts; the new block must know it before the
    // first chunk goes out.
    if (m_dropData) block->DropData();
    m_chunks = block;
  }
  std::uint64_t done = 0;
  try {
    for (std::int32_t i = 0; i < count; ++i) {
      // The last chunk takes what is left. Offset 4096, size 2500 and chunk size 1024 give chunks
      // at 4096, 5120 and 6144 with lengths 1024, 1024 and 452.
      const std::uint64_t length = std::min(m_chunkSize, m_size - done);
      SendChunk(session, handle, m_offset + done, m_buffer + done, length, block);
      done += length;
    }
  } catch (const std::exception&) {
    // The caller hears of the failure and may free its buffer while the
    // chunks sent are still answered.
    block->Abandon();
    throw;
  }
}

void CNfsChunkedCommand::DropData() {
  std::lock_guard<std::mutex> guard(m_chunksLock);
  m_dropData = true;
  if (m_chunks) m_chunks->DropData();
}

// Abandon comes before the sink hears, since the buffer may be freed from then on.
void CNfsChunkedCommand::Fail(const std::exception& error) {
  {
    std::lock_guard<std::mutex> guard(m_chunksLock);
    if (m_chunks) m_chunks->Abandon();
  }
  const auto copy = exc::clone_exception(error);
  copy->add_trace_msg(util::str_format("Failed to execute command %1", GetInfo()));
  m_sink->OnFailed(*copy);
}

std::string CNfsCommandRead::GetInfo() const {
  return util::str_format("Command: READ, Offset: %1, Data size: %2, Chunk size: %3", m_offset, m_size, m_chunkSize);
}

// Rounds up: 2500 bytes in chunks of 1024 give (2500 + 1023) / 1024 = 3. A read of 0 bytes still
// counts as one empty chunk.
std::uint64_t CNfsCommandRead::ChunkCount() const { return std::max<std::uint64_t>(1, (m_size + m_chunkSize - 1) / m_chunkSize); }

void CNfsCommandRead::SendChunk(const std::shared_ptr<IRpcSession>& session, const nfs_fh3& handle,
                                std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length,
                                const std::shared_ptr<CNfsAsyncBlock>& block) {
  try {
    const auto request = MakeNfs3Request(kNfs3Read, kAuthSys, session->GetMachineName());
    Serialize(READ3args{handle, offset, util::checked_cast<std::uint32_t>(length)}, *request->GetData());
    session->SendRequest(request, std::make_shared<CNfsReadChunkCallback>(offset, buffer, length, block));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed request chunk: Offset: %1, Chunk size: %2, File handle: %3", offset, length,
                            Nfs3HandleToText(handle), e);
  }
}

std::string CNfsCommandWrite::GetInfo() const {
  return util::str_format("Command: WRITE, Offset: %1, Data size: %2, Chunk size: %3", m_offset, m_size, m_chunkSize);
}

// Rounded up as for a read, but 0 bytes give 0 chunks, which Execute completes without a call.
std::uint64_t CNfsCommandWrite::ChunkCount() const { return (m_size + m_chunkSize - 1) / m_chunkSize; }

void CNfsCommandWrite::SendChunk(const std::shared_ptr<IRpcSession>& session, const nfs_fh3& handle,
                                 std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length,
                                 const std::shared_ptr<CNfsAsyncBlock>& block) {
  try {
    logging::trace_fail_t scope(logging::channels::nfs(),
                                util::str_format("Sending chunk, Offset: %1, Chunk size: %2, File handle: %3", offset,
                                                 length, Nfs3HandleToText(handle)));
    const auto size = util::checked_cast<std::uint32_t>(length);
    const auto request = MakeNfs3Request(kNfs3Write, kAuthSys, session->GetMachineName());
    // The call's bytes are built here, so the chunk is copied once, into the call.
    Serialize(WRITE3args{handle, offset, size, kUnstable, buffer, size}, *request->GetData());
    session->SendRequest(request, std::make_shared<CNfsWriteChunkCallback>(offset, length, block, m_verifiers));
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to send chunk: Offset: %1, Chunk size: %2, File handle: %3", offset, length,
                            Nfs3HandleToText(handle), e);
  }
}

}  // namespace nfs
