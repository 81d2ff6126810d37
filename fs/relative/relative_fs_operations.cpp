// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/relative/relative_fs_operations.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"

namespace fslib::relative {

// Forwards file operations to an inner back-end and passes path arguments through the resolver
// first, so the inner object works on mapped locations. MergePath is the exception, and the two
// symbolic link calls never reach the inner object. Some methods catch a failure and rethrow it
// with the path as the caller gave it; the rest let it through unchanged. The methods change
// neither member, so calls depend on each other only through the inner back-end and the resolver.
relative_fs_operations::relative_fs_operations(fs_operations_ptr_t inner, path_resolver_t resolver)
    : m_inner(std::move(inner)), m_resolver(std::move(resolver)) {}

std::string relative_fs_operations::ResolvePath(const std::string& path) const { return m_resolver(path); }

file_rstream_ptr_t relative_fs_operations::OpenFile4Read(const std::string& path) {
  try {
    // Mapping runs inside the try, so a path the resolver refuses is reported with the same line
    // as a failed open. The handler has no return of its own and counts on rethrow_with_trace not
    // returning.
    return m_inner->OpenFile4Read(ResolvePath(path));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open file for read by relative path [%1].", path, e);
  }
}

file_rstream_ptr_t relative_fs_operations::OpenFile4ReadWithoutWriteShare(const std::string& path) {
  // With no handler here, a failure leaves as it was thrown, without the relative path added.
  return m_inner->OpenFile4ReadWithoutWriteShare(ResolvePath(path));
}

file_rstream_ptr_t relative_fs_operations::OpenDisk4Read(const std::string& diskPath) {
  try {
    return m_inner->OpenDisk4Read(ResolvePath(diskPath));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open disk for read by relative path [%1].", diskPath, e);
  }
}

file_wstream_ptr_t relative_fs_operations::OpenFile4Write(const std::string& path, std::uint64_t length) {
  try {
    return m_inner->OpenFile4Write(ResolvePath(path), length);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open file for write by relative path [%1].", path, e);
  }
}

file_wstream_ptr_t relative_fs_operations::CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) {
  try {
    return m_inner->CreateNewFile(ResolvePath(path), size, overwrite);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create new file by relative path [%1].", path, e);
  }
}

// No path is involved, so the resolver is not asked: true here does not mean that a given path can
// be mapped.
bool relative_fs_operations::IsAvailable() { return m_inner->IsAvailable(); }
void relative_fs_operations::CreateDir(const std::string& path) { m_inner->CreateDir(ResolvePath(path)); }
void relative_fs_operations::RemoveDirRecursive(const std::string& path) {
  m_inner->RemoveDirRecursive(ResolvePath(path));
}
void relative_fs_operations::RemoveDir(const std::string& path, bool force) {
  m_inner->RemoveDir(ResolvePath(path), force);
}

bool relative_fs_operations::IsFileExist(const std::string& path) {
  try {
    // A failed mapping throws instead of answering false, so a caller can tell a missing file from
    // a check that could not be made.
    return m_inner->IsFileExist(ResolvePath(path));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to check whether the file exists using relative path [%1].", path, e);
  }
}

void relative_fs_operations::DeleteFile(const std::string& path) {
  try {
    m_inner->DeleteFile(ResolvePath(path));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to delete file by relative path [%1].", path, e);
  }
}

bool relative_fs_operations::IsRenameSupported() { return m_inner->IsRenameSupported(); }

void relative_fs_operations::RenameFile(const std::string& oldPath, const std::string& newPath) {
  try {
    // Both names are mapped before the inner call, so a new name that cannot be mapped fails with
    // nothing renamed. Separate statements also fix the order, old name first; as call arguments
    // they could be mapped in either order.
    const std::string from = ResolvePath(oldPath);
    const std::string to = ResolvePath(newPath);
    m_inner->RenameFile(from, to);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to rename file by relative path [%1] to [%2].", oldPath, newPath, e);
  }
}

backup_media_ptr_t relative_fs_operations::GetBackupMedia() { return m_inner->GetBackupMedia(); }

util::file_info_t relative_fs_operations::GetFileMetadata(const std::string& path) {
  return m_inner->GetFileMetadata(ResolvePath(path));
}

metadata_status_t relative_fs_operations::SetFileMetadata(const util::file_info_t& info, const std::string& path) {
  return m_inner->SetFileMetadata(info, ResolvePath(path));
}

// The output string is left as the caller passed it.
bool relative_fs_operations::TryGetSymLinkInfo(const std::string&, std::string&) { return false; }

bool relative_fs_operations::CreateSymLink(const std::string&, const std::string&) {
  throw exc::runtime_exc_t("Not supported.");
}

char relative_fs_operations::GetDelimiter() { return m_inner->GetDelimiter(); }
std::uint32_t relative_fs_operations::GetClusterSize() { return m_inner->GetClusterSize(); }

std::vector<util::file_info_t> relative_fs_operations::EnumerateDirectoryContent(const std::string& folderPath) {
  // The entries are returned just as the inner back-end made them; nothing turns them back into
  // the registered form.
  return m_inner->EnumerateDirectoryContent(ResolvePath(folderPath));
}

std::string relative_fs_operations::MergePath(const std::string& folderPath, const std::string& name) {
  // Mapping the folder here would hand the caller an already mapped path, which the other methods
  // would then map a second time.
  return m_inner->MergePath(folderPath, name);
}

file_item_ptr_t relative_fs_operations::CreateNewFileItem(const std::string& path) {
  // The inner back-end's item is returned directly, so later calls on it do not pass through this
  // wrapper.
  return m_inner->CreateNewFileItem(ResolvePath(path));
}
file_item_ptr_t relative_fs_operations::OpenFileItem4Read(const std::string& path) {
  return m_inner->OpenFileItem4Read(ResolvePath(path));
}
file_item_ptr_t relative_fs_operations::OpenFileItem4Write(const std::string& path) {
  return m_inner->OpenFileItem4Write(ResolvePath(path));
}

}  // namespace fslib::relative
