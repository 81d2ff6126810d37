// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "nfs/v3/nfs3_records.h"
#include "nfs/nfs_item_info.h"
#include "nfs/nfs_path.h"

// An opened directory of an NFSv3 share: its location, the session it was
// opened on and its handle. Every other object of a share is found by
// LOOKUP from its root.
namespace nfs {

class IRpcSession;

class CNfsDir {
 public:
  CNfsDir(std::shared_ptr<CNfsViPath> path, std::shared_ptr<IRpcSession> session, nfs_fh3 handle);
  CNfsDir(const CNfsDir&) = delete;
  CNfsDir& operator=(const CNfsDir&) = delete;

  // One LOOKUP; a failure, a refused name included ("Cannot retrieve handle
  // from LOOKUP3res"), gets "Failed to open nfs dir. DiskPath: [%1],
  // DirName: [%2], DirHandle: [%3]".
  std::shared_ptr<CNfsDir> OpenSubDir(const std::string& name) const;
  // The child of a handle already known, without a call.
  std::shared_ptr<CNfsDir> MakeChildDir(const nfs_fh3& handle, const std::string& name) const;
  // A LOOKUP per component of the name and a GETATTR; a failure gets
  // "Failed to get file info. Path: %1".
  std::shared_ptr<CNfsItemInfo> GetChildInfo(const std::string& name) const;

  nfs_fh3 GetHandle() const { return m_handle; }
  // The path inside the share; empty for a root.
  std::string GetPath() const { return m_path->GetPath(); }
  const std::shared_ptr<CNfsViPath>& GetViPath() const { return m_path; }
  const std::shared_ptr<IRpcSession>& GetSession() const { return m_session; }

 private:
  std::mutex m_lock;
  std::shared_ptr<CNfsViPath> m_path;
  std::shared_ptr<IRpcSession> m_session;
  nfs_fh3 m_handle;
};

// Mounts the share on a new reconnectable session. A path that is not a
// root: "Disk path isn't empty. It's not a root dir. Path: [%1]".
std::shared_ptr<CNfsDir> OpenNfsRootDir(const std::shared_ptr<CNfsViPath>& root);

// What a share reports of its space.
class CNfsStorageInfo {
 public:
  static std::shared_ptr<CNfsStorageInfo> Make(std::uint64_t totalBytes, std::uint64_t availableBytes,
                                               std::string text) {
    return std::shared_ptr<CNfsStorageInfo>(new CNfsStorageInfo(totalBytes, availableBytes, std::move(text)));
  }

  std::uint64_t GetTotalBytes() const { return m_totalBytes; }
  std::uint64_t GetAvailableBytes() const { return m_availableBytes; }
  const std::string& GetText() const { return m_text; }

 private:
  CNfsStorageInfo(std::uint64_t totalBytes, std::uint64_t availableBytes, std::string text)
      : m_totalBytes(totalBytes), m_availableBytes(availableBytes), m_text(std::move(text)) {}

  std::uint64_t m_totalBytes;
  std::uint64_t m_availableBytes;
  std::string m_text;
};

}  // namespace nfs
