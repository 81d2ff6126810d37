// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "io/disk/disk.h"
#include "nfs/nfs_path.h"

// Virtual disks whose files lie on NFS datastores, read and written straight
// over NFS: version 3 through a few NFS files with asynchronous pre-reads,
// version 3 through the multi-threaded reader, or version 4.1 through the
// client library. Which one serves a share is decided at opening.
namespace nfs {

class CNfsCitiInstance;
class CNfsFileEx;
class CNfsFileMultithreaded;

inline constexpr const char* kNfsServerTintry = "Tintry";
inline constexpr const char* kNfsServerUnknown = "Unknown";

// Every slot that touches a file runs on the one with the fewest commands
// pending; the synchronous slots run one at a time.
class CNfsDisk : public io::disk::flushable_disk_t, public io::disk::IAsyncIoDisk {
 public:
  // "The number of NFS connections must be at least 1." for no files; a
  // read-only disk starting with "COWD" is refused.
  CNfsDisk(std::shared_ptr<CNfsViPath> location, bool tintry, std::uint32_t fileCount, bool readOnly);
  CNfsDisk(const CNfsDisk&) = delete;
  CNfsDisk& operator=(const CNfsDisk&) = delete;

  // Exactly size bytes: a read the file clips at its end fails.
  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  std::uint64_t GetDiskSize() override;
  std::string GetPath4Log() override;
  std::uint64_t SafeGetDiskSize4Log() override;
  std::shared_ptr<std::vector<util::rangeset_t>> TryCreateUnaccountedChangesMatrix(
      const std::shared_ptr<io::ctk::ICtkSpec>& spec) override;
  void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>& port) override;
  void Resize(std::uint64_t newSize) override;
  bool IsManualExpandRequired() override;
  bool IsFlushSupported() override { return true; }
  void Flush() override;

  std::uint64_t GetAsyncReadSize(std::uint64_t requestedSize) override;
  std::uint64_t GetPreReadBufSize() override;
  std::uint64_t GetPreReadQueueDepth() override;
  bool IsAsyncIoEnabled() override { return true; }
  // A read the file clips at its end fails its task.
  void ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;

  std::shared_ptr<CNfsFileEx> SelectFile();
  const std::vector<std::shared_ptr<CNfsFileEx>>& GetFiles() const { return m_files; }
  bool IsTintry() const { return m_tintry; }

 private:
  std::shared_ptr<CNfsViPath> m_location;
  bool m_tintry;
  bool m_readOnly;
  std::recursive_mutex m_lock;
  std::vector<std::shared_ptr<CNfsFileEx>> m_files;
};

class CNfsViDiskFast : public io::disk::flushable_disk_t, public io::disk::IAsyncIoDisk {
 public:
  CNfsViDiskFast(const CNfsViPath& location, bool readOnly);
  CNfsViDiskFast(const CNfsViDiskFast&) = delete;
  CNfsViDiskFast& operator=(const CNfsViDiskFast&) = delete;

  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  std::uint64_t GetDiskSize() override;
  std::string GetPath4Log() override;
  std::uint64_t SafeGetDiskSize4Log() override;
  std::shared_ptr<std::vector<util::rangeset_t>> TryCreateUnaccountedChangesMatrix(
      const std::shared_ptr<io::ctk::ICtkSpec>& spec) override;
  void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>& port) override;
  void Resize(std::uint64_t newSize) override;
  bool IsManualExpandRequired() override;
  bool IsFlushSupported() override { return true; }
  void Flush() override;

  std::uint64_t GetAsyncReadSize(std::uint64_t requestedSize) override;
  std::uint64_t GetPreReadBufSize() override;
  std::uint64_t GetPreReadQueueDepth() override;
  bool IsAsyncIoEnabled() override { return true; }
  void ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;

  const std::shared_ptr<CNfsFileMultithreaded>& GetReader() const { return m_reader; }

 private:
  std::mutex m_lock;
  bool m_readOnly;
  std::shared_ptr<CNfsFileMultithreaded> m_reader;
  std::uint64_t m_cachedSize = 0;
};

// The library's ids are kept whole, in 32 bits.
class CNfs41ViDisk : public io::disk::disk_t {
 public:
  explicit CNfs41ViDisk(const CNfsViPath& location);
  ~CNfs41ViDisk() override;
  CNfs41ViDisk(const CNfs41ViDisk&) = delete;
  CNfs41ViDisk& operator=(const CNfs41ViDisk&) = delete;

  void Open();
  // A short count fails, naming the size asked, the count moved and the offset.
  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  std::uint64_t GetDiskSize() override;
  std::string GetPath4Log() override;
  std::uint64_t SafeGetDiskSize4Log() override;
  std::shared_ptr<std::vector<util::rangeset_t>> TryCreateUnaccountedChangesMatrix(
      const std::shared_ptr<io::ctk::ICtkSpec>& spec) override;
  void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>& port) override;
  void Resize(std::uint64_t newSize) override;
  bool IsManualExpandRequired() override;

 private:
  std::recursive_mutex m_lock;
  CNfsViPath m_location;
  std::shared_ptr<CNfsCitiInstance> m_library;
  std::uint32_t m_session = 0;
  std::uint32_t m_file = 0;
  bool m_haveSession = false;
  bool m_haveFile = false;
};

std::shared_ptr<io::disk::disk_t> OpenNfsDisk4Read(const CNfsViPath& location);
std::shared_ptr<io::disk::disk_t> OpenNfsDisk4Write(const CNfsViPath& location);
// 1 for NFS version 3, 2 for 4.1, or NfsProtocolVersion when it is not 0.
std::uint32_t GetNfsProtocolVersion(const std::string& host, const std::string& mount);
bool TryConnectNfs3Share(const std::string& host, const std::string& mount);
// The server kind from the port mapper's registrations: "Tintry" when one is of program 400111.
std::string GetNfsServerKind(const std::string& host);
std::shared_ptr<io::disk::disk_t> CreateNfsDisk(const std::shared_ptr<CNfsViPath>& location, std::uint32_t fileCount,
                                                bool readOnly);
std::shared_ptr<io::disk::disk_t> OpenNfsViDiskFast4Read(const CNfsViPath& location);
std::shared_ptr<io::disk::disk_t> OpenNfsViDiskFast4Write(const CNfsViPath& location);
std::shared_ptr<io::disk::disk_t> OpenNfs41ViDisk(const CNfsViPath& location);

// The disk-path dispatcher's "nfs://" row: read-only paths to
// OpenNfsDisk4Read, others to OpenNfsDisk4Write.
void InstallNfsDiskBackend();

}  // namespace nfs
