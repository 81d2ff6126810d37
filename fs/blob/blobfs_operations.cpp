// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/blob/blobfs_operations.h"

#include <map>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "fs/blob/blob_creater.h"
#include "fs/blob/blobfs_connection.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace fslib::blobfs {

namespace {

constexpr const char* kSeparator = "://";

[[noreturn]] void NotSupported(const char* operation) {
  logging::channels::fs().trace(operation);
  throw exc::CNotImplExc(operation);
}

std::string BlobNameOf(const std::string& path) {
  std::string name;
  if (!GetBlobName(path, name)) throw exc::runtime_exc_t("Invalid prefix for file [%1]", path);
  return name;
}

// Built on first use, so that it exists before any static initialiser
// registers into it.
std::map<std::string, fs_operations_ptr_t>& Registry() {
  static std::map<std::string, fs_operations_ptr_t> registry;
  return registry;
}

}  // namespace

bool GetPathPrefix(const std::string& path, std::string& prefix) {
  const auto at = path.find(kSeparator);
  if (at == std::string::npos) return false;
  prefix = path.substr(0, at + 3);
  return true;
}

bool GetBlobName(const std::string& path, std::string& name) {
  const auto at = path.find(kSeparator);
  if (at == std::string::npos) return false;
  name = path.substr(at + 3);
  return true;
}

blobfs_operations_t::blobfs_operations_t(std::shared_ptr<CBlobFsConnnection> connection)
    : m_connection(std::move(connection)), m_creater(std::make_shared<BlobCreater>(m_connection)) {
  logging::channels::fs().trace("blobfs_operations_t");
}

blobfs_operations_t::~blobfs_operations_t() { logging::channels::fs().trace("~blobfs_operations_t"); }

file_rstream_ptr_t blobfs_operations_t::OpenFile4Read(const std::string&) { NotSupported("OpenFile4Read"); }
file_rstream_ptr_t blobfs_operations_t::OpenFile4ReadWithoutWriteShare(const std::string&) {
  NotSupported("OpenFile4ReadWithoutWriteShare");
}
file_rstream_ptr_t blobfs_operations_t::OpenDisk4Read(const std::string&) { NotSupported("OpenDisk4Read"); }
file_wstream_ptr_t blobfs_operations_t::OpenFile4Write(const std::string&, std::uint64_t) {
  NotSupported("OpenFile4Write");
}

file_wstream_ptr_t blobfs_operations_t::CreateNewFile(const std::string& path, std::uint64_t, bool overwrite) {
  return std::make_shared<blobfs_file_wstream_t>(m_creater, BlobNameOf(path), overwrite);
}

void blobfs_operations_t::CreateDir(const std::string& path) { m_creater->AddCreateDir(BlobNameOf(path), 0); }

bool blobfs_operations_t::IsFileExist(const std::string&) {
  logging::channels::fs().trace("IsFileExist");
  return false;
}

void blobfs_operations_t::DeleteFile(const std::string&) { NotSupported("DeleteFile"); }
bool blobfs_operations_t::IsRenameSupported() { NotSupported("IsRenameSupported"); }
void blobfs_operations_t::RenameFile(const std::string&, const std::string&) { NotSupported("RenameFile"); }
backup_media_ptr_t blobfs_operations_t::GetBackupMedia() { NotSupported("GetBackupMedia"); }

util::file_info_t blobfs_operations_t::GetFileMetadata(const std::string&) { return util::file_info_t(); }

metadata_status_t blobfs_operations_t::SetFileMetadata(const util::file_info_t& info, const std::string& path) {
  m_creater->AddMetadata(info, BlobNameOf(path));
  return metadata_status_t();
}

bool blobfs_operations_t::TryGetSymLinkInfo(const std::string&, std::string&) { NotSupported("TryGetSymLinkInfo"); }
bool blobfs_operations_t::CreateSymLink(const std::string&, const std::string&) { NotSupported("CreateSymLink"); }

void blobfs_operations_t::FlushBlob() { m_creater->Rotate(); }

blobfs_file_wstream_t::blobfs_file_wstream_t(std::shared_ptr<BlobCreater> creater, std::string blobName, bool overwrite)
    : m_creater(std::move(creater)), m_blobName(std::move(blobName)) {
  m_creater->AddCreateFile(m_blobName, overwrite);
}

std::uint64_t blobfs_file_wstream_t::Seek(std::uint64_t offset) {
  m_position = offset;
  return m_position;
}

std::uint64_t blobfs_file_wstream_t::Write(const void* buffer, std::uint64_t size) {
  m_creater->AddData(m_blobName, m_position, buffer, size);
  m_position += size;
  return size;
}

std::uint64_t blobfs_file_wstream_t::WriteZeroes(std::uint64_t) { NotSupported("WriteZeroes"); }

std::string blobfs_file_wstream_t::GetPath() const { return m_blobName; }

bool IsBlobFsPath(const std::string& path) {
  std::string prefix;
  return GetPathPrefix(path, prefix) && Registry().count(prefix) != 0;
}

fs_operations_ptr_t GetByPrefix(const std::string& path) {
  std::string prefix;
  if (!GetPathPrefix(path, prefix)) throw exc::runtime_exc_t("Invalid prefix in fs_path [%1]", path);
  const auto found = Registry().find(prefix);
  if (found == Registry().end()) throw exc::runtime_exc_t("Cannot find fs_operation object by prefix [%1].", prefix);
  return found->second;
}

void CloseByPrefix(const std::string& path) {
  logging::trace_t scope(logging::channels::fs(), "CloseBlobFsOp");
  std::string prefix;
  if (!GetPathPrefix(path, prefix)) throw exc::runtime_exc_t("Invalid prefix in fs_path [%1]", path);
  logging::channels::fs().trace(util::str_format("Close by prefix [%1].", prefix));
  const auto found = Registry().find(prefix);
  if (found == Registry().end()) throw exc::runtime_exc_t("Cannot find prefix [%1].", prefix);
  Registry().erase(found);
}

void RegisterByPrefix(const std::string& prefix, fs_operations_ptr_t operations) {
  if (prefix.size() < 3 || prefix.compare(prefix.size() - 3, 3, kSeparator) != 0 ||
      prefix.find(kSeparator) != prefix.size() - 3)
    throw exc::runtime_exc_t("Blob prefix [%1] must end with ://.", prefix);
  Registry()[prefix] = std::move(operations);
}

}  // namespace fslib::blobfs
