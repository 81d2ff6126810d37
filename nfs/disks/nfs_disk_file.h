// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nfs/v3/nfs3_records.h"
#include "nfs/nfs_path.h"

// One file of a datastore disk on a direct session, every operation a
// command run under a retry policy that reconnects.
namespace nfs {

class CNfsSession;

class INfsDiskCommand {
 public:
  INfsDiskCommand() = default;
  INfsDiskCommand(const INfsDiskCommand&) = delete;
  INfsDiskCommand& operator=(const INfsDiskCommand&) = delete;
  virtual ~INfsDiskCommand() = default;
  virtual void Execute(const std::shared_ptr<CNfsSession>& session, nfs_fh3 handle) = 0;
  virtual std::string GetInfo() const = 0;
};

// READ until `size` bytes are in; a reply of 0 bytes before that fails.
class CNfsDiskReadCommand : public INfsDiskCommand {
 public:
  CNfsDiskReadCommand(std::uint64_t offset, std::uint64_t size, void* buffer)
      : m_offset(offset), m_size(size), m_buffer(static_cast<std::uint8_t*>(buffer)) {}
  void Execute(const std::shared_ptr<CNfsSession>& session, nfs_fh3 handle) override;
  std::string GetInfo() const override;

 private:
  std::uint64_t m_offset;
  std::uint64_t m_size;
  std::uint8_t* m_buffer;
};

// WRITE until `size` bytes are out; a reply of 0 bytes before that fails.
class CNfsDiskWriteCommand : public INfsDiskCommand {
 public:
  CNfsDiskWriteCommand(std::uint64_t offset, std::uint64_t size, const void* buffer)
      : m_offset(offset), m_size(size), m_buffer(static_cast<const std::uint8_t*>(buffer)) {}
  void Execute(const std::shared_ptr<CNfsSession>& session, nfs_fh3 handle) override;
  std::string GetInfo() const override;

 private:
  std::uint64_t m_offset;
  std::uint64_t m_size;
  const std::uint8_t* m_buffer;
};

// COMMIT of the range; 0 and 0 the whole file.
class CNfsDiskFlushCommand : public INfsDiskCommand {
 public:
  CNfsDiskFlushCommand(std::uint64_t offset, std::uint64_t size) : m_offset(offset), m_size(size) {}
  void Execute(const std::shared_ptr<CNfsSession>& session, nfs_fh3 handle) override;
  std::string GetInfo() const override;

 private:
  std::uint64_t m_offset;
  std::uint64_t m_size;
};

// Resolves its own path: the handle given is not used.
class CNfsDiskGetFileSizeCommand : public INfsDiskCommand {
 public:
  explicit CNfsDiskGetFileSizeCommand(std::string path) : m_path(std::move(path)) {}
  void Execute(const std::shared_ptr<CNfsSession>& session, nfs_fh3 handle) override;
  std::string GetInfo() const override;
  std::uint64_t GetSize() const { return m_fileSize; }

 private:
  std::string m_path;
  std::uint64_t m_fileSize = 0;
};

// FSINFO of the export's root.
class CNfsDiskGetFSinfoCommand : public INfsDiskCommand {
 public:
  void Execute(const std::shared_ptr<CNfsSession>& session, nfs_fh3 handle) override;
  std::string GetInfo() const override { return "CNfsDiskGetFSinfoCommand"; }
  std::uint32_t GetPreferredReadSize() const { return m_preferredRead; }
  std::uint32_t GetPreferredWriteSize() const { return m_preferredWrite; }

 private:
  std::uint32_t m_preferredRead = 0;
  std::uint32_t m_preferredWrite = 0;
};

// Used by one thread at a time: the retry policy replaces session and
// handle without a lock.
class CNfsFile {
 public:
  CNfsFile(const CNfsViPath& location, std::shared_ptr<CNfsSession> session, nfs_fh3 handle);
  ~CNfsFile();
  CNfsFile(const CNfsFile&) = delete;
  CNfsFile& operator=(const CNfsFile&) = delete;

  void Read(std::uint64_t offset, std::uint64_t size, void* buffer);
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer);
  void Flush(std::uint64_t offset, std::uint64_t size);
  std::uint64_t GetSize();
  // 0 after logging the failure.
  std::uint64_t SafeGetSize();
  void GetPreferredSizes(std::uint32_t& readSize, std::uint32_t& writeSize);
  std::string GetDescription() const { return m_location.GetDescription(); }

  // Up to 29 attempts; at attempts 5, 10, 15, 20 and 25 a pause and a new
  // session. A failed exchange (anything but an NFS status) drops the
  // session at once, so that no later attempt reads a stale reply.
  void Execute(INfsDiskCommand& command);

  // Mask 1 for reading, 5 for reading and writing.
  void CheckAccess(bool readOnly);

 private:
  void Reconnect();

  CNfsViPath m_location;
  std::shared_ptr<CNfsSession> m_session;
  nfs_fh3 m_handle;
};

std::shared_ptr<CNfsFile> OpenNfsFile(const CNfsViPath& location, bool readOnly);

// The pauses of the retry policy; tests record them in place of sleeping.
// Null puts the real sleep back; returns the one in force before.
using nfs_file_sleep_t = std::function<void(std::uint32_t milliseconds)>;
nfs_file_sleep_t SetNfsFileRetrySleep(nfs_file_sleep_t sleep);

}  // namespace nfs
