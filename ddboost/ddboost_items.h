// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ddboost/ddboost_connection.h"
#include "ddboost/ddboost_path.h"
#include "ddboost/ddp_api.h"

// The operations on files and directories of a storage unit that move no
// file data, and the walk of a directory.
namespace ddboost {

// A path as the library takes it: the unit's name and the path inside the
// unit, each with its terminating zero, and the record pointing at both.
// Built for one call.
class CDDBoostPathRef {
 public:
  // One leading "/" of the inner path is dropped: the library names paths
  // from the unit's root without it.
  explicit CDDBoostPathRef(const CDDBoostPath& path);
  CDDBoostPathRef(const CDDBoostPathRef&) = delete;
  CDDBoostPathRef& operator=(const CDDBoostPathRef&) = delete;

  const ddp_path_t* Get() const { return m_record.get(); }

 private:
  std::vector<char> m_unit;
  std::vector<char> m_path;
  std::shared_ptr<ddp_path_t> m_record;
};

struct CFsItemInfo {
  std::shared_ptr<CDDBoostPath> path;
  bool isDirectory = false;
  std::uint64_t size = 0;
  // The words at offsets 72, 80 and 64 of the status record, in this order.
  std::uint64_t times[3] = {};
};

using connection_ptr_t = std::shared_ptr<CDDBoostConnection>;
using path_ptr_t = std::shared_ptr<CDDBoostPath>;

// An existing directory is only warned about.
void MakeDirectory(const connection_ptr_t& connection, const path_ptr_t& path);
bool IsItemExist(const connection_ptr_t& connection, const path_ptr_t& path);
// A missing item throws exc::runtime_exc_t "File or Directory was not found. Path: '%1'.".
std::shared_ptr<CFsItemInfo> GetItemInfo(const connection_ptr_t& connection, const path_ptr_t& path);
// A missing file or directory is only warned about.
void RemoveFile(const connection_ptr_t& connection, const path_ptr_t& path);
void RemoveDirectory(const connection_ptr_t& connection, const path_ptr_t& path);
void RenameFile(const connection_ptr_t& connection, const path_ptr_t& from, const path_ptr_t& to);
// Started in the library and asked once, with the time-out, whether it is
// done; not done is reported as the time-out.
void RemoveDirectoryRecursively(const connection_ptr_t& connection, const path_ptr_t& path, std::uint32_t timeoutSec);

// An open directory of a unit, closed by the destructor. One caller at a time.
class CDDBoostDirectory {
 public:
  CDDBoostDirectory(connection_ptr_t connection, std::uint32_t handle, path_ptr_t path);
  ~CDDBoostDirectory();
  CDDBoostDirectory(const CDDBoostDirectory&) = delete;
  CDDBoostDirectory& operator=(const CDDBoostDirectory&) = delete;

  void Rewind();
  // False at the end of the directory, `name` then untouched.
  bool ReadNext(std::string& name);
  std::uint64_t Tell();

 private:
  connection_ptr_t m_connection;
  std::uint32_t m_handle;
  path_ptr_t m_path;
};

// A missing directory throws exc::runtime_exc_t "Directory was not found. Path: %1".
std::shared_ptr<CDDBoostDirectory> OpenDirectory(const connection_ptr_t& connection, const path_ptr_t& path);

}  // namespace ddboost
