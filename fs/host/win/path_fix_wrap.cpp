// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/win/path_fix_wrap.h"

#include "core/exc/exceptions.h"
#include "core/win/filesys.h"
#include "fs/host/hostfs_operations.h"

namespace fslib::hostfs {

namespace {
// Turns a path into the form the wrapped back-end expects; nearly every method below runs its path
// arguments through it and then forwards the call. The wrapper keeps no state besides the wrapped
// pointer, which the constructor requires to be set, so the forwarding methods use it without a
// check. Calls that take no path go through as they are.
std::string Fix(const std::string& path) { return util::filesys::FixPath(path); }
}  // namespace

CWinPathFixWrap::CWinPathFixWrap(fs_operations_ptr_t wrapped) : m_wrapped(std::move(wrapped)) {
  // Refused here so that a null pointer fails at construction and not at the first forwarded call.
  if (!m_wrapped) throw exc::runtime_exc_t("The path-fixing wrapper needs a file system to wrap.");
}

CWinPathFixWrap::~CWinPathFixWrap() = default;

file_rstream_ptr_t CWinPathFixWrap::OpenFile4Read(const std::string& path) { return m_wrapped->OpenFile4Read(Fix(path)); }

file_rstream_ptr_t CWinPathFixWrap::OpenFile4ReadWithoutWriteShare(const std::string& path) {
  return m_wrapped->OpenFile4ReadWithoutWriteShare(Fix(path));
}

file_rstream_ptr_t CWinPathFixWrap::OpenDisk4Read(const std::string& diskPath) {
  return m_wrapped->OpenDisk4Read(Fix(diskPath));
}

file_wstream_ptr_t CWinPathFixWrap::OpenFile4Write(const std::string& path, std::uint64_t length) {
  return m_wrapped->OpenFile4Write(Fix(path), length);
}

file_wstream_ptr_t CWinPathFixWrap::CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) {
  return m_wrapped->CreateNewFile(Fix(path), size, overwrite);
}

bool CWinPathFixWrap::IsAvailable() { return m_wrapped->IsAvailable(); }

void CWinPathFixWrap::CreateDir(const std::string& path) { m_wrapped->CreateDir(Fix(path)); }

void CWinPathFixWrap::RemoveDirRecursive(const std::string& path) { m_wrapped->RemoveDirRecursive(Fix(path)); }

void CWinPathFixWrap::RemoveDir(const std::string& path, bool force) { m_wrapped->RemoveDir(Fix(path), force); }

bool CWinPathFixWrap::IsFileExist(const std::string& path) { return m_wrapped->IsFileExist(Fix(path)); }

bool CWinPathFixWrap::IsDirExist(const std::string& path) { return m_wrapped->IsDirExist(Fix(path)); }

void CWinPathFixWrap::DeleteFile(const std::string& path) { m_wrapped->DeleteFile(Fix(path)); }

bool CWinPathFixWrap::IsRenameSupported() { return m_wrapped->IsRenameSupported(); }

void CWinPathFixWrap::RenameFile(const std::string& oldPath, const std::string& newPath) {
  // Both names need the fix, since either one may be long or hold forward slashes.
  m_wrapped->RenameFile(Fix(oldPath), Fix(newPath));
}

backup_media_ptr_t CWinPathFixWrap::GetBackupMedia() { return m_wrapped->GetBackupMedia(); }

util::file_info_t CWinPathFixWrap::GetFileMetadata(const std::string& path) {
  return m_wrapped->GetFileMetadata(Fix(path));
}

metadata_status_t CWinPathFixWrap::SetFileMetadata(const util::file_info_t& info, const std::string& path) {
  // Only the path argument is fixed; the record goes on as the caller filled it, and the warnings
  // collected in the returned status come back as they are.
  return m_wrapped->SetFileMetadata(info, Fix(path));
}

bool CWinPathFixWrap::TryGetSymLinkInfo(const std::string& path, std::string& target) {
  // The target is an output of the wrapped object, so there is nothing to fix on the way in.
  return m_wrapped->TryGetSymLinkInfo(Fix(path), target);
}

bool CWinPathFixWrap::CreateSymLink(const std::string& linkPath, const std::string& target) {
  return m_wrapped->CreateSymLink(Fix(linkPath), target);
}

char CWinPathFixWrap::GetDelimiter() { return m_wrapped->GetDelimiter(); }

std::uint32_t CWinPathFixWrap::GetClusterSize() { return m_wrapped->GetClusterSize(); }

std::uint32_t CWinPathFixWrap::GetClusterSizeOf(const std::string& path) {
  // GetClusterSizeOf is reached through the concrete host type, hence the cast. The raw pointer is
  // only borrowed for this call while m_wrapped keeps the object alive. A failed volume query does
  // not throw here: the host back-end logs it and returns its default size.
  if (auto* host = dynamic_cast<hostfs_operations_t*>(m_wrapped.get())) return host->GetClusterSizeOf(Fix(path));
  // Taken when the wrapped object is not the host back-end, for example another wrapper; the path
  // then plays no part in the answer.
  return m_wrapped->GetClusterSize();
}

std::vector<util::file_info_t> CWinPathFixWrap::EnumerateDirectoryContent(const std::string& folderPath) {
  return m_wrapped->EnumerateDirectoryContent(Fix(folderPath));
}

std::string CWinPathFixWrap::MergePath(const std::string& folderPath, const std::string& name) {
  // The name is fixed as well, because it may hold separators of its own: a relative "a/b" becomes
  // "a\b". Windows does not convert forward slashes in paths with the "\\?\" prefix, so one left
  // in the name would break the merged path.
  return m_wrapped->MergePath(Fix(folderPath), Fix(name));
}

file_item_ptr_t CWinPathFixWrap::CreateNewFileItem(const std::string& path) {
  return m_wrapped->CreateNewFileItem(Fix(path));
}

file_item_ptr_t CWinPathFixWrap::OpenFileItem4Read(const std::string& path) {
  return m_wrapped->OpenFileItem4Read(Fix(path));
}

file_item_ptr_t CWinPathFixWrap::OpenFileItem4Write(const std::string& path) {
  return m_wrapped->OpenFileItem4Write(Fix(path));
}

}  // namespace fslib::hostfs
