// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/mem/memfs_operations.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "fs/mem/mem_rstream.h"
#include "fs/mem/memfs_file.h"
#include "fs/mem/memory_slots.h"
#include "logging/channels.h"

namespace fslib::memfs {

namespace {

[[noreturn]] void Refuse(const char* operation) {
  throw exc::runtime_exc_t("MEMFS: operation does not supported. Operation: [%1].", std::string(operation));
}

}  // namespace

memfs_operations_t::memfs_operations_t(bool verbose) : m_verbose(verbose) {}

file_rstream_ptr_t memfs_operations_t::OpenFile4Read(const std::string& path) {
  try {
    return std::make_shared<mem_rstream_t>(path, memory_slots_t::Instance().Get(GetMemSlotName(path)));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("MemFS: Cannot open file. File path: [%1].", path, e);
  }
}

file_rstream_ptr_t memfs_operations_t::OpenFile4ReadWithoutWriteShare(const std::string& path) {
  return OpenFile4Read(path);
}

file_rstream_ptr_t memfs_operations_t::OpenDisk4Read(const std::string& diskPath) {
  throw exc::runtime_exc_t("MemFS doesn't support disk operations. Disk path: [%1].", diskPath);
}

file_wstream_ptr_t memfs_operations_t::OpenFile4Write(const std::string& path, std::uint64_t) {
  throw exc::runtime_exc_t("Failed to open file '%1' for incremental update.", path);
}

// The check and the creation are one registry step, so two writers cannot
// both find the name free.
file_wstream_ptr_t memfs_operations_t::CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) {
  if (m_verbose)
    logging::channels::fs().info(
        util::str_format("MemFS: Creating new file. File path: [%1]. File size: [%2].", path, size));
  try {
    const std::string name = GetMemSlotName(path);
    memory_slots_t& slots = memory_slots_t::Instance();
    if (overwrite) {
      slots.Create(name);
    } else if (!slots.TryCreateNew(name)) {
      throw exc::CAlreadyExistsExc(path);
    }
    return std::make_shared<memfs_file_wstream_t>(path);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("MemFS: Cannot create new file: [%1]. File size: [%2].", path, size, e);
  }
}

void memfs_operations_t::CreateDir(const std::string&) { Refuse("CreateDir"); }

bool memfs_operations_t::IsFileExist(const std::string& path) {
  try {
    return memory_slots_t::Instance().Exists(GetMemSlotName(path));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("MemFS: Cannot check whether file exitst: [%1].", path, e);
  }
}

void memfs_operations_t::DeleteFile(const std::string& path) {
  if (m_verbose) logging::channels::fs().info(util::str_format("MemFS: Deleting file: [%1].", path));
  try {
    memory_slots_t::Instance().Remove(GetMemSlotName(path));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("MemFS: Cannot delete file: [%1].", path, e);
  }
}

void memfs_operations_t::RenameFile(const std::string&, const std::string&) { Refuse("RenameFile"); }

backup_media_ptr_t memfs_operations_t::GetBackupMedia() { Refuse("GetBackupMedia"); }

util::file_info_t memfs_operations_t::GetFileMetadata(const std::string&) { return util::file_info_t(); }

metadata_status_t memfs_operations_t::SetFileMetadata(const util::file_info_t&, const std::string&) {
  Refuse("SetFileMetadata");
}

bool memfs_operations_t::CreateSymLink(const std::string&, const std::string&) { Refuse("CreateSymLink"); }

std::vector<util::file_info_t> memfs_operations_t::EnumerateDirectoryContent(const std::string&) {
  throw exc::CNotImplExc("memfs_operations_t", "EnumerateDirectoryContent");
}

file_item_ptr_t memfs_operations_t::CreateNewFileItem(const std::string& path) {
  if (m_verbose) logging::channels::fs().info(util::str_format("MemFs: file created. Path: [%1]", path));
  try {
    if (!memory_slots_t::Instance().TryCreateNew(GetMemSlotName(path))) throw exc::CAlreadyExistsExc(path);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to initialize in memory file. Path: [%1]", path, e);
  }
  return std::make_shared<memfs_file_item_t>(path);
}

}  // namespace fslib::memfs
