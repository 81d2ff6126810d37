// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/disks/nfs_disks.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "disks/disk_path_dispatcher.h"
#include "io/disk/async_io_task.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "nfs/v41/nfs41_binding.h"
#include "nfs/disks/nfs_disk_file.h"
#include "nfs/disks/nfs_direct_session.h"
#include "nfs/v3/nfs_file.h"
#include "nfs/disks/nfs_file_multithreaded.h"
#include "nfs/nfs_options.h"
#include "nfs/rpc/nfs_sessions.h"
#include "nfs/rpc/port_mapper.h"
#include "nfs/rpc/rpc_session.h"

namespace nfs {
namespace {

// Opens disks that lie on NFS shares and presents them as disk_t objects. A path enters through
// the maker set by InstallNfsDiskBackend and is parsed, then OpenNfsDisk picks the class: protocol
// 1 leads to CNfsDisk or CNfsViDiskFast, depending on the async options, and protocol 2 to
// CNfs41ViDisk. CNfsDisk spreads requests over several file objects on one path, CNfsViDiskFast
// works through one multithreaded reader, and CNfs41ViDisk calls a client library. Where these
// classes get a transfer count back, a short one becomes an error.
constexpr std::uint32_t kTintryProgram = 400111;
// What the pre-read queue may hold of one disk.
constexpr std::uint64_t kMostPreReadBytes = 256ull * 1024 * 1024;

void RefuseCowd(const std::uint8_t (&head)[4], const char* text) {
  if (std::memcmp(head, "COWD", 4) == 0) throw exc::runtime_exc_t(text);
}

// SelectFile and the constructor's m_files.front() need at least one file. CreateNfsDisk calls
// this too, so a bad setting is refused before the server is contacted.
void CheckFileCount(std::uint32_t count) {
  if (count == 0) throw exc::runtime_exc_t("The number of NFS connections must be at least 1.");
}

// The parameters take asked before moved, but the text prints them the other way round: asked 4096
// and moved 1024 give "1024 of 4096 bytes".
std::string ShortTransferText(const char* what, std::uint64_t asked, std::uint64_t moved, std::uint64_t offset,
                              const std::string& disk) {
  return util::str_format("Short NFS %1 of disk %2: %3 of %4 bytes at offset %5", what, disk, moved, asked, offset);
}

// Answers the caller once the count the file will read is known and the
// read is done: a count the file clipped at its end fails the request
// rather than pass a partly filled buffer for a whole one.
class clipped_read_task_t : public io::disk::IAsyncIoTask {
 public:
  clipped_read_task_t(std::shared_ptr<io::disk::IAsyncIoTask> parent, std::uint64_t offset, std::uint64_t size,
                      std::string disk)
      : m_parent(std::move(parent)), m_offset(offset), m_size(size), m_disk(std::move(disk)) {}

  // The read may finish before its count has been returned. Whichever of OnCompleted and SetCount
  // comes second finds the other's flag set and calls Answer; the first only leaves its own flag.
  void OnCompleted() override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_completed = true;
      if (!m_countKnown) return;
    }
    Answer();
  }
  // A failure needs no count and is passed on at once. m_answered keeps a later completion or a
  // second failure from reaching the parent.
  void OnFailed(const std::exception& error) override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_answered) return;
      m_answered = true;
    }
    // The parent is called with m_lock released, here and in Answer: a handler that came back to
    // this task would otherwise deadlock on the non-recursive mutex.
    m_parent->OnFailed(error);
  }
  void SetCount(std::uint64_t count) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_count = count;
      m_countKnown = true;
      if (!m_completed) return;
    }
    Answer();
  }

 private:
  // Reached only when both the completion and the count are in. A request for 1000 bytes that the
  // file clipped to 400 fails with "400 of 1000 bytes", though the read itself went well.
  void Answer() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_answered) return;
      m_answered = true;
    }
    if (m_count == m_size)
      m_parent->OnCompleted();
    else
      m_parent->OnFailed(exc::runtime_exc_t(ShortTransferText("read", m_size, m_count, m_offset, m_disk)));
  }

  std::shared_ptr<io::disk::IAsyncIoTask> m_parent;
  std::uint64_t m_offset;
  std::uint64_t m_size;
  std::string m_disk;
  std::mutex m_lock;
  bool m_countKnown = false;
  bool m_completed = false;
  bool m_answered = false;
  std::uint64_t m_count = 0;
};

}  // namespace

// ---- CNfsDisk

CNfsDisk::CNfsDisk(std::shared_ptr<CNfsViPath> location, bool tintry, std::uint32_t fileCount, bool readOnly)
    : m_location(std::move(location)), m_tintry(tintry), m_readOnly(readOnly) {
  CheckFileCount(fileCount);
  // All files must exist before the log line below, because GetPreReadQueueDepth counts them and
  // calls SelectFile.
  for (std::uint32_t i = 0; i < fileCount; ++i)
    m_files.push_back(CNfsFileEx::Create(std::make_shared<CNfsViPath>(*m_location), readOnly, false));
  if (readOnly) {
    std::uint8_t head[4] = {};
    // This Read takes the buffer before the size and returns the bytes read. A file shorter than 4
    // bytes yields fewer, and the signature check is skipped.
    if (m_files.front()->Read(0, head, sizeof(head)) == sizeof(head))
      RefuseCowd(head, "Disk is not supported in CNfsDiskReader");
  }
  logging::channels::nfs().info(
      util::str_format("NFS server type: [%1], preread max size: [%2], preread queue depth: [%3]",
                       tintry ? kNfsServerTintry : kNfsServerUnknown, GetPreReadBufSize(), GetPreReadQueueDepth()));
}

// Picks the file with the fewest pending commands; on a tie the earlier one stays, as only a
// smaller count replaces it. Counts of 3, 1, 1 select the second file. An idle file ends the
// search, since nothing can beat it. An empty list would give null, which the constructor rules
// out.
std::shared_ptr<CNfsFileEx> CNfsDisk::SelectFile() {
  std::shared_ptr<CNfsFileEx> best;
  std::int32_t fewest = std::numeric_limits<std::int32_t>::max();
  for (const auto& file : m_files) {
    const auto pending = static_cast<std::int32_t>(file->GetPendingCommandCount());
    if (pending < fewest) {
      fewest = pending;
      best = file;
    }
    if (pending == 0) break;
  }
  return best;
}

void CNfsDisk::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const std::uint64_t read = SelectFile()->Read(offset, buffer, size);
  if (read != size) throw exc::runtime_exc_t(ShortTransferText("read", size, read, offset, GetPath4Log()));
}

void CNfsDisk::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // One selection serves both calls, so the flush goes through the file object that took the
  // write; a second SelectFile could return another.
  const auto file = SelectFile();
  file->Write(offset, size, buffer);
  file->Flush(offset, size);
}

std::uint64_t CNfsDisk::GetDiskSize() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const auto file = SelectFile();
  // A read-only disk answers with the size its file object has cached; a writable one asks again,
  // since writes can make the file grow.
  return m_readOnly ? file->GetCachedSize() : file->GetSize();
}

std::string CNfsDisk::GetPath4Log() { return m_location->GetDescription(); }

std::uint64_t CNfsDisk::SafeGetDiskSize4Log() {
  try {
    return GetDiskSize();
  } catch (const std::exception& e) {
    logging::channels::nfs().error_exc("Failed to get disk size %1", GetPath4Log(), e);
    return 0;
  }
}

std::shared_ptr<std::vector<util::rangeset_t>> CNfsDisk::TryCreateUnaccountedChangesMatrix(
    const std::shared_ptr<io::ctk::ICtkSpec>&) {
  throw exc::runtime_exc_t("CNfsDiskReader::TryCreateUnaccountedChangesMatrix is not supported");
}

void CNfsDisk::OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>&) {
  throw exc::runtime_exc_t("CNfsDiskReader::OnUpdateFailed is not supported");
}

void CNfsDisk::Resize(std::uint64_t) { throw exc::runtime_exc_t("CNfsDiskReader::Resize is not supported"); }

bool CNfsDisk::IsManualExpandRequired() {
  throw exc::runtime_exc_t("CNfsDiskReader::IsManualExpandRequired is not supported");
}

void CNfsDisk::Flush() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  SelectFile()->Flush(0, 0);
}

std::uint64_t CNfsDisk::GetAsyncReadSize(std::uint64_t) { return GetPreReadBufSize(); }

std::uint64_t CNfsDisk::GetPreReadBufSize() {
  const auto& options = GetNfsOptions();
  // The shift below turns megabytes into bytes, 4 into 4194304, in 32 bits. The largest setting
  // that fits is 4095; 4096 wraps to 0, which GetPreReadQueueDepth takes as no pre-reads.
  const std::uint32_t mb = m_tintry ? options.NfsTintryAsyncPrereadBlockSizeMb : options.NfsAsyncPrereadBlockSizeMb;
  return static_cast<std::uint32_t>(mb << 20);
}

std::uint64_t CNfsDisk::GetPreReadQueueDepth() {
  const auto& options = GetNfsOptions();
  const std::uint64_t chunks =
      m_tintry ? options.NfsTintryAsyncPrereadQueueDepthChunks : options.NfsAsyncPrereadQueueDepthChunks;
  const std::uint64_t block = GetPreReadBufSize();
  // A block size of 0 from the options would divide by zero: no pre-reads then.
  if (block == 0) return 0;
  // Bytes to keep under way over all files, divided by the block size. Four files with 1 MiB
  // chunks and an option of 8 make 32 MiB, a depth of 8 for 4 MiB blocks. With 64 MiB chunks it
  // would be 512, which the cap cuts to 256 / 4 = 64. A block above 256 MiB makes the quotient in
  // the cap 0, and the max raises it to 1.
  const std::uint64_t depth = m_files.size() * SelectFile()->GetReadChunkSize() * chunks / block;
  // The server's preferred read size scales the depth, and callers keep a
  // block in memory for each step of it: a server asking for large reads must
  // not make them hold gigabytes.
  return std::min(depth, std::max<std::uint64_t>(1, kMostPreReadBytes / block));
}

void CNfsDisk::ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                         const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto clipped = std::make_shared<clipped_read_task_t>(task, offset, size, GetPath4Log());
  std::uint64_t count = 0;
  try {
    count = SelectFile()->ReadAsync(offset, buffer, size, clipped);
  } catch (const std::exception& e) {
    // A failure to start reaches the caller through the task, not as an exception. Going through
    // the wrapper drops it if the read has already reported a failure.
    clipped->OnFailed(e);
    return;
  }
  // If the read is already done, this answers the parent on the current thread with the disk's
  // m_lock still held; that mutex is recursive, so the handler can start another read from there.
  clipped->SetCount(count);
}

// ---- CNfsViDiskFast

CNfsViDiskFast::CNfsViDiskFast(const CNfsViPath& location, bool readOnly) : m_readOnly(readOnly) {
  try {
    m_reader = MakeNfsFileMultithreaded(location, readOnly);
    if (readOnly) {
      // Kept for the life of a read-only disk, so GetDiskSize can return it without a lock. It
      // also tells whether there are 4 bytes to check, as this Read returns no count.
      m_cachedSize = m_reader->GetSize();
      std::uint8_t head[4] = {};
      if (m_cachedSize >= sizeof(head)) {
        m_reader->Read(0, sizeof(head), head);
        RefuseCowd(head, "Disk is not supported in CNfsViDisk");
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(readOnly ? "Failed to open disk %1 for read access" : "Failed to open disk %1 for write access",
                            location.GetDescription(), e);
  }
}

void CNfsViDiskFast::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_reader->Read(offset, size, buffer);
}

void CNfsViDiskFast::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Write and Flush both take m_lock first and the reader's lock second; the reverse order
  // elsewhere could deadlock with them. Holding the second over both calls keeps its other holders
  // from coming between write and flush.
  std::lock_guard<std::mutex> reader(m_reader->GetLock());
  m_reader->WriteRange(offset, size, buffer);
  m_reader->GetFile()->Flush(offset, size);
}

std::uint64_t CNfsViDiskFast::GetDiskSize() {
  if (m_readOnly) return m_cachedSize;
  std::lock_guard<std::mutex> guard(m_lock);
  return m_reader->GetSize();
}

std::string CNfsViDiskFast::GetPath4Log() { return m_reader->GetFile()->GetDescription(); }

std::uint64_t CNfsViDiskFast::SafeGetDiskSize4Log() {
  try {
    return m_reader->GetSize();
  } catch (const std::exception& e) {
    logging::channels::nfs().error(exc::get_full_text(e));
    return 0;
  }
}

std::shared_ptr<std::vector<util::rangeset_t>> CNfsViDiskFast::TryCreateUnaccountedChangesMatrix(
    const std::shared_ptr<io::ctk::ICtkSpec>&) {
  throw exc::runtime_exc_t("CNfsViDisk::TryCreateUnaccountedChangesMatrix is not supported");
}

void CNfsViDiskFast::OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>&) {
  throw exc::runtime_exc_t("CNfsViDiskFast::OnUpdateFailed is not supported");
}

void CNfsViDiskFast::Resize(std::uint64_t) { throw exc::runtime_exc_t("CNfsViDiskFast::Resize is not supported"); }

bool CNfsViDiskFast::IsManualExpandRequired() {
  throw exc::runtime_exc_t("CNfsViDiskFast::IsManualExpandRequired is not supported");
}

void CNfsViDiskFast::Flush() {
  std::lock_guard<std::mutex> guard(m_lock);
  std::lock_guard<std::mutex> reader(m_reader->GetLock());
  m_reader->GetFile()->Flush(0, 0);
}

std::uint64_t CNfsViDiskFast::GetAsyncReadSize(std::uint64_t) { return GetPreReadBufSize(); }

std::uint64_t CNfsViDiskFast::GetPreReadBufSize() {
  return static_cast<std::uint32_t>(GetNfsOptions().NfsPrereadMaxSizeMb << 20);
}

std::uint64_t CNfsViDiskFast::GetPreReadQueueDepth() { return GetNfsOptions().NfsPrereadQueueDepth; }

void CNfsViDiskFast::ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                               const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  // No m_lock is taken here and the task is handed over unwrapped: keeping requests apart and
  // answering them is left to the reader.
  m_reader->ReadAsync(offset, size, buffer, task);
}

// ---- CNfs41ViDisk

CNfs41ViDisk::CNfs41ViDisk(const CNfsViPath& location) : m_location(location), m_library(GetNfsCitiInstance()) {}

CNfs41ViDisk::~CNfs41ViDisk() {
  try {
    // The file is closed before the session it was opened on. The flags let a disk whose Open
    // stopped halfway close just what it obtained, and the catch keeps errors from leaving the
    // destructor.
    if (m_haveFile) m_library->CloseNfsItem(m_file);
    if (m_haveSession) m_library->CloseNfsSession(m_session);
  } catch (const std::exception& e) {
    logging::channels::nfs().error_exc("Failed to close disk %1", m_location.GetDescription(), e);
  }
}

// Separate from the constructor so that, when it throws, the object is already complete and its
// destructor closes a session obtained before the failure. It must succeed before any read, write
// or size call.
void CNfs41ViDisk::Open() {
  logging::trace_fail_t scope(logging::channels::nfs(),
                              util::str_format("Opening Nfs41 disk %1", m_location.GetDescription()));
  try {
    const auto mapper = CreateNfsPortMapper(m_location.GetHost());
    const std::uint16_t port = mapper->GetNfs4Port();
    // Only the step that uses the port sits in the inner try, so an error of the later file open
    // is not put down to the port.
    try {
      m_session = m_library->CreateOrGetSession(m_location.GetHost(), port, m_location.GetMount(), 0);
    } catch (const std::exception& e) {
      RethrowNamingDefaultPort(*mapper, ENfsPortService::Nfs4, m_location.GetHost(), port, e);
    }
    m_haveSession = true;
    m_file = m_library->OpenNfsFile(m_session, m_location.GetPath());
    m_haveFile = true;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open disk %1", m_location.GetDescription(), e);
  }
  scope.finish_ok();
}

void CNfs41ViDisk::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // One call with a 32-bit count and no loop over pieces: a short answer fails the request and is
  // not continued.
  const std::uint32_t read = m_library->ReadNfsFile(m_file, offset, buffer, util::checked_cast<std::uint32_t>(size));
  // The caller would take the missing bytes for read.
  if (read != size) throw exc::runtime_exc_t(ShortTransferText("read", size, read, offset, GetPath4Log()));
}

void CNfs41ViDisk::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const std::uint32_t written =
      m_library->WriteNfsFile(m_file, offset, util::checked_cast<std::uint32_t>(size), buffer);
  // The bytes counted in written have already been accepted when this throws, so a failed call can
  // still have changed the file.
  if (written != size) throw exc::runtime_exc_t(ShortTransferText("write", size, written, offset, GetPath4Log()));
}

std::uint64_t CNfs41ViDisk::GetDiskSize() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_library->GetNfsFileSize(m_file);
}

std::string CNfs41ViDisk::GetPath4Log() { return m_location.GetDescription(); }

std::uint64_t CNfs41ViDisk::SafeGetDiskSize4Log() {
  try {
    return GetDiskSize();
  } catch (const std::exception& e) {
    logging::channels::nfs().error_exc("Failed to get disk %1 size", GetPath4Log(), e);
    return 0;
  }
}

std::shared_ptr<std::vector<util::rangeset_t>> CNfs41ViDisk::TryCreateUnaccountedChangesMatrix(
    const std::shared_ptr<io::ctk::ICtkSpec>&) {
  throw exc::runtime_exc_t("CNfsViDisk::TryCreateUnaccountedChangesMatrix is not supported");
}

void CNfs41ViDisk::OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>&) {
  throw exc::runtime_exc_t("CNfsViDiskFast::OnUpdateFailed is not supported");
}

void CNfs41ViDisk::Resize(std::uint64_t) { throw exc::runtime_exc_t("CNfsViDiskFast::Resize is not supported"); }

bool CNfs41ViDisk::IsManualExpandRequired() {
  throw exc::runtime_exc_t("CNfsViDiskFast::IsManualExpandRequired is not supported");
}

// ---- opening

std::string GetNfsServerKind(const std::string& host) {
  logging::trace_fail_t scope(logging::channels::nfs(), "Getting dump from PortMapper");
  const auto dump = CPortMapper::Create(host)->Dump();
  scope.finish_ok();
  const std::string program = std::to_string(kTintryProgram);
  // Keys are matched by prefix against the program number as text. A shorter key, even an empty
  // one, does not match, and a dump without a match gives the unknown kind.
  for (const auto& entry : dump->GetPorts())
    if (entry.first.compare(0, program.size(), program) == 0) return kNfsServerTintry;
  return kNfsServerUnknown;
}

std::shared_ptr<io::disk::disk_t> CreateNfsDisk(const std::shared_ptr<CNfsViPath>& location, std::uint32_t fileCount,
                                                bool readOnly) {
  CheckFileCount(fileCount);
  const bool tintry = GetNfsServerKind(location->GetHost()) == kNfsServerTintry;
  return std::make_shared<CNfsDisk>(location, tintry, fileCount, readOnly);
}

bool TryConnectNfs3Share(const std::string& host, const std::string& mount) {
  if (GetNfsOptions().NfsAsyncSessionEnabled) {
    try {
      logging::trace_fail_t scope(logging::channels::nfs(),
                                  util::str_format("Creating Async NFS session. Host: %1, Mount path: %2", host, mount));
      std::vector<std::uint8_t> root;
      auto session = CreateAsyncNfsSession(host, mount, root);
      // The session served only as a probe, and a disk opened later does not reuse this pointer.
      session.reset();
      scope.finish_ok();
    } catch (const std::exception& e) {
      logging::channels::nfs().warning_exc("Failed to connect to NFS3 share. Host: [%1], Mount path: [%2]", host, mount,
                                           e);
      return false;
    }
    return true;
  }
  try {
    CNfsSession session(host, mount);
    session.Connect();
  } catch (const std::exception& e) {
    logging::channels::nfs().error_exc(e);
    return false;
  }
  return true;
}

std::uint32_t GetNfsProtocolVersion(const std::string& host, const std::string& mount) {
  try {
    const std::uint32_t configured = GetNfsOptions().NfsProtocolVersion;
    if (configured != 0) return configured;
    // Without a configured version, a failed NFSv3 connection leads to 2 whatever its cause, so an
    // unreachable host shows up later as an error of the NFS 4.1 open.
    return TryConnectNfs3Share(host, mount) ? 1 : 2;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get protocol version. Host: [%1], Mount path: [%2]", host, mount, e);
  }
}

std::shared_ptr<io::disk::disk_t> OpenNfsViDiskFast4Read(const CNfsViPath& location) {
  return std::make_shared<CNfsViDiskFast>(location, true);
}

std::shared_ptr<io::disk::disk_t> OpenNfsViDiskFast4Write(const CNfsViPath& location) {
  return std::make_shared<CNfsViDiskFast>(location, false);
}

std::shared_ptr<io::disk::disk_t> OpenNfs41ViDisk(const CNfsViPath& location) {
  auto disk = std::make_shared<CNfs41ViDisk>(location);
  disk->Open();
  return disk;
}

namespace {

std::shared_ptr<io::disk::disk_t> OpenNfsDisk(const CNfsViPath& location, bool readOnly) {
  const std::uint32_t protocol = GetNfsProtocolVersion(location.GetHost(), location.GetMount());
  const auto& options = GetNfsOptions();
  if (protocol == 1) {
    // Reading and writing have separate switches: with NfsAsyncSessionEnabled on and
    // NfsAsyncWriteEnabled off, the same path opens as CNfsDisk for reading and as CNfsViDiskFast
    // for writing.
    if (readOnly ? options.NfsAsyncSessionEnabled : options.NfsAsyncWriteEnabled)
      return CreateNfsDisk(std::make_shared<CNfsViPath>(location), options.NFSClientsThreadsNum, readOnly);
    return readOnly ? OpenNfsViDiskFast4Read(location) : OpenNfsViDiskFast4Write(location);
  }
  if (protocol == 2) return OpenNfs41ViDisk(location);
  // Reached when the configured version is neither 1 nor 2, for instance 3; the probe yields only
  // those two.
  throw exc::runtime_exc_t("Failed to find NFS host %1", location.GetHost());
}

}  // namespace

std::shared_ptr<io::disk::disk_t> OpenNfsDisk4Read(const CNfsViPath& location) { return OpenNfsDisk(location, true); }

std::shared_ptr<io::disk::disk_t> OpenNfsDisk4Write(const CNfsViPath& location) {
  return OpenNfsDisk(location, false);
}

void InstallNfsDiskBackend() {
  // Has to run before the first NFS disk is opened through the dispatcher. The path is parsed at
  // each open, and the open context is not used.
  disklib::SetDiskBackendMaker(disklib::disk_backend_t::nfs,
                               [](const std::string& path, bool readOnly,
                                  const disklib::disk_open_context_t&) -> std::shared_ptr<io::disk::disk_t> {
                                 const auto location = ParseNfsViPath(path);
                                 return readOnly ? OpenNfsDisk4Read(*location) : OpenNfsDisk4Write(*location);
                               });
}

}  // namespace nfs
