// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_items.h"

#include <array>
#include <cstring>
#include <exception>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/le_coding.h"
#include "ddboost/ddboost_exc.h"
#include "ddboost/ddboost_call.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace ddboost {
namespace {

using call::ContextApi;
using call::Log;
using call::ToError;

std::vector<char> Terminated(const std::string& text) {
  std::vector<char> bytes(text.begin(), text.end());
  bytes.push_back('\0');
  return bytes;
}

std::string Fill(const std::string& format, const std::string& a1) { return util::str_format_numbered(format, a1); }

}  // namespace

CDDBoostPathRef::CDDBoostPathRef(const CDDBoostPath& path) {
  std::string inner = path.GetPath();
  if (!inner.empty() && inner.front() == kDDBoostSeparator[0]) inner.erase(0, 1);
  m_unit = Terminated(path.GetUnit());
  m_path = Terminated(inner);
  m_record = std::make_shared<ddp_path_t>(ddp_path_t{m_unit.data(), m_path.data()});
}

void MakeDirectory(const connection_ptr_t& connection, const path_ptr_t& path) {
  const std::string where = path->ToLogString();
  logging::trace_t scope(Log(), Fill("Creating directory '%1'.", where));
  const CDDBoostPathRef ref(*path);
  const ddp_status_t status =
      ContextApi()->Get<ddp_mkdir_fn>(L"ddp_mkdir")(connection->GetHandle(), ref.Get(), kMkdirMode);
  if (status == kDdpAlreadyExists) {
    Log().warning("The directory already exists.");
  } else if (status != 0) {
    throw ddboost_exc_t(ToError(status), "Failed to create directory '%1'.", where);
  }
  scope.finish_quietly();
}

bool IsItemExist(const connection_ptr_t& connection, const path_ptr_t& path) {
  const std::string where = path->ToLogString();
  logging::trace_t scope(Log(), Fill("Checking that file '%1' exists.", where));
  const CDDBoostPathRef ref(*path);
  const ddp_status_t status = ContextApi()->Get<ddp_access_fn>(L"ddp_access")(connection->GetHandle(), ref.Get(), 0);
  if (status != 0 && status != kDdpNotFound) {
    throw ddboost_exc_t(ToError(status), "Failed to get information about file or directory '%1'.", where);
  }
  scope.finish_quietly();
  return status == 0;
}

std::shared_ptr<CFsItemInfo> GetItemInfo(const connection_ptr_t& connection, const path_ptr_t& path) {
  const std::string where = path->ToLogString();
  logging::trace_t scope(Log(), Fill("Getting item '%1' information.", where));
  const CDDBoostPathRef ref(*path);
  std::array<std::uint8_t, kStatRecordSize> record{};
  const ddp_status_t status =
      ContextApi()->Get<ddp_stat64_fn>(L"ddp_stat64")(connection->GetHandle(), ref.Get(), record.data());
  if (status == kDdpNotFound) throw exc::runtime_exc_t(Fill("File or Directory was not found. Path: '%1'.", where));
  if (status != 0) throw ddboost_exc_t(ToError(status), "Failed to get File or Directory information. Path: '%1'.", where);
  const auto mode = util::load_le<std::uint32_t>(&record[kStatModeOffset]);
  const std::uint32_t type = mode & kModeTypeMask;
  if (type != kModeDirectory && type != kModeRegular) {
    Log().error(util::str_format_numbered("Unknown type '%1' of file '%2'.", util::to_str(mode), where));
  }
  auto info = std::make_shared<CFsItemInfo>();
  info->path = path;
  info->isDirectory = type == kModeDirectory;
  info->size = util::load_le<std::uint64_t>(&record[kStatSizeOffset]);
  info->times[0] = util::load_le<std::uint32_t>(&record[kStatTime1Offset]);
  info->times[1] = util::load_le<std::uint32_t>(&record[kStatTime2Offset]);
  info->times[2] = util::load_le<std::uint32_t>(&record[kStatTime3Offset]);
  scope.finish_quietly();
  return info;
}

void RemoveFile(const connection_ptr_t& connection, const path_ptr_t& path) {
  const std::string where = path->ToLogString();
  logging::trace_t scope(Log(), Fill("Removing file '%1'.", where));
  const CDDBoostPathRef ref(*path);
  const ddp_status_t status = ContextApi()->Get<ddp_unlink_fn>(L"ddp_unlink")(connection->GetHandle(), ref.Get());
  if (status == kDdpNotFound) {
    Log().warning(Fill("File '%1' was not found", where));
  } else if (status != 0) {
    throw ddboost_exc_t(ToError(status), "Failed to remove file '%1'.", where);
  }
  scope.finish_quietly();
}

void RenameFile(const connection_ptr_t& connection, const path_ptr_t& from, const path_ptr_t& to) {
  const std::string source = from->ToLogString();
  const std::string target = to->ToLogString();
  logging::trace_t scope(Log(), util::str_format_numbered("Renaming file from '%1' to '%2'.", source, target));
  const CDDBoostPathRef fromRef(*from);
  const CDDBoostPathRef toRef(*to);
  const ddp_status_t status =
      ContextApi()->Get<ddp_rename_fn>(L"ddp_rename")(connection->GetHandle(), fromRef.Get(), toRef.Get());
  if (status != 0) throw ddboost_exc_t(ToError(status), "Failed to rename file from '%1' to '%2'.", source, target);
  scope.finish_quietly();
}

void RemoveDirectory(const connection_ptr_t& connection, const path_ptr_t& path) {
  const std::string where = path->ToLogString();
  logging::trace_t scope(Log(), Fill("Removing directory '%1'.", where));
  const CDDBoostPathRef ref(*path);
  const ddp_status_t status = ContextApi()->Get<ddp_rmdir_fn>(L"ddp_rmdir")(connection->GetHandle(), ref.Get());
  if (status == kDdpNotFound) {
    Log().warning(Fill("Directory '%1' was not found", where));
  } else if (status != 0) {
    throw ddboost_exc_t(ToError(status), "Failed to remove directory '%1'.", where);
  }
  scope.finish_quietly();
}

void RemoveDirectoryRecursively(const connection_ptr_t& connection, const path_ptr_t& path,
                                std::uint32_t timeoutSec) {
  const std::string where = path->ToLogString();
  const std::string timeout = util::to_str(timeoutSec);
  logging::trace_t scope(Log(), util::str_format_numbered("Removing directory '%1' recursively. Timeout: '%2 sec'",
                                                          where, timeout));
  const CDDBoostPathRef ref(*path);
  const auto api = ContextApi();
  std::uint64_t token = 0;
  ddp_status_t status =
      api->Get<ddp_rmdir_rf_start_fn>(L"ddp_rmdir_rf_start")(connection->GetHandle(), ref.Get(), &token);
  if (status == kDdpNotFound) {
    // Nothing was started, so there is no token to ask about.
    Log().error_exc(ddboost_exc_t(ToError(status), "Directory '%1' was not found", where));
    scope.finish_quietly();
    return;
  }
  if (status != 0) throw ddboost_exc_t(ToError(status), "Failed to remove directory '%1'.", where);
  std::uint32_t done = 0;
  status = api->Get<ddp_rmdir_rf_status_fn>(L"ddp_rmdir_rf_status")(connection->GetHandle(), ref.Get(), token,
                                                                     timeoutSec, &done);
  if (status == kDdpNotFound) {
    Log().error_exc(ddboost_exc_t(ToError(status), "Directory '%1' was not found", where));
    scope.finish_quietly();
    return;
  }
  if (status != 0) throw ddboost_exc_t(ToError(status), "Failed to remove directory '%1'.", where);
  // The library sets the flag's first byte.
  if (reinterpret_cast<const std::uint8_t*>(&done)[0] == 0) {
    throw exc::runtime_exc_t(util::str_format_numbered("Failed to delete directory '%1'. Timeout '%2 sec' expired.",
                                                       where, timeout));
  }
  scope.finish_quietly();
}

std::shared_ptr<CDDBoostDirectory> OpenDirectory(const connection_ptr_t& connection, const path_ptr_t& path) {
  const std::string where = path->ToLogString();
  logging::trace_t scope(Log(), Fill("Opening directory '%1'.", where));
  const CDDBoostPathRef ref(*path);
  std::uint32_t handle = 0;
  const ddp_status_t status =
      ContextApi()->Get<ddp_open_dir_fn>(L"ddp_open_dir")(connection->GetHandle(), ref.Get(), &handle);
  if (status == kDdpNotFound) throw exc::runtime_exc_t(Fill("Directory was not found. Path: %1", where));
  if (status != 0) throw ddboost_exc_t(ToError(status), "Failed to open directory %1", where);
  auto directory = std::make_shared<CDDBoostDirectory>(connection, handle, path);
  scope.finish_quietly();
  return directory;
}

CDDBoostDirectory::CDDBoostDirectory(connection_ptr_t connection, std::uint32_t handle, path_ptr_t path)
    : m_connection(std::move(connection)), m_handle(handle), m_path(std::move(path)) {}

CDDBoostDirectory::~CDDBoostDirectory() {
  try {
    const std::string where = m_path->ToLogString();
    logging::trace_t scope(Log(), Fill("Closing directory '%1'.", where));
    const ddp_status_t status = ContextApi()->Get<ddp_close_dir_fn>(L"ddp_close_dir")(m_handle);
    if (status != 0) Log().error_exc(ddboost_exc_t(ToError(status), "Failed to close directory '%1' handle.", where));
    scope.finish_quietly();
  } catch (const std::exception& e) {
    Log().error_exc(e);
  }
}

void CDDBoostDirectory::Rewind() {
  const std::string where = m_path->ToLogString();
  logging::trace_fail_t scope(Log(), util::str_format_numbered("Move directory '%1' handle offset to '%2'.", where, "0"));
  const ddp_status_t status = ContextApi()->Get<ddp_seekdir_fn>(L"ddp_seekdir")(m_handle, 0);
  if (status != 0) {
    throw ddboost_exc_t(ToError(status), "Failed to call ddp_seekdir procedure for directory '%1'.", where);
  }
  scope.finish_quietly();
}

bool CDDBoostDirectory::ReadNext(std::string& name) {
  const std::string where = m_path->ToLogString();
  logging::trace_fail_t scope(Log(), Fill("Reading directory '%1'.", where));
  std::vector<std::uint8_t> entry(kDirEntrySize, 0);
  const ddp_status_t status = ContextApi()->Get<ddp_readdir_fn>(L"ddp_readdir")(m_handle, entry.data());
  if (status == kDdpEndOfDirectory || status == kDdpNoMoreEntries) {
    scope.finish_quietly();
    return false;
  }
  if (status != 0) {
    throw ddboost_exc_t(ToError(status), "Failed to call ddp_readdir procedure for directory '%1'.", where);
  }
  const char* text = reinterpret_cast<const char*>(entry.data() + kDirEntryNameOffset);
  name.assign(text, strnlen(text, kDirEntrySize - kDirEntryNameOffset - 1));
  scope.finish_quietly();
  return true;
}

std::uint64_t CDDBoostDirectory::Tell() {
  const std::string where = m_path->ToLogString();
  logging::trace_fail_t scope(Log(), Fill("Getting directory '%1' handle offset.", where));
  std::uint64_t offset = 0;
  const ddp_status_t status = ContextApi()->Get<ddp_telldir_fn>(L"ddp_telldir")(m_handle, &offset);
  if (status != 0) {
    throw ddboost_exc_t(ToError(status), "Failed to call ddp_telldir procedure for directory '%1'.", where);
  }
  scope.finish_quietly();
  return offset;
}

}  // namespace ddboost
