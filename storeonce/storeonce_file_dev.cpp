// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_file_dev.h"

#include <exception>
#include <string>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/readable.h"
#include "storeonce/storeonce_cmd_connection.h"
#include "storeonce/storeonce_creds.h"
#include "storeonce/storeonce_file.h"
#include "storeonce/storeonce_lib_ctx.h"
#include "storeonce/storeonce_path.h"
#include "storeonce/storeonce_path_ops.h"

namespace fslib::storeoncefs {
namespace {

using io::file::EFileCreateMode;
using path_cptr_t = std::shared_ptr<const storeonce::CStoreOncePath>;

std::shared_ptr<storeonce::IStoreOnceFile> OpenReadOnlyFile(const path_cptr_t& path, EFileCreateMode disposition) {
  if (disposition != io::file::EOpenExisting) {
    throw exc::runtime_exc_t("Unsupported disposition mode for read-only file access.");
  }
  return storeonce::OpenFile4Read(path);
}

std::shared_ptr<storeonce::IStoreOnceFile> OpenWritableFile(const path_cptr_t& path, EFileCreateMode disposition,
                                                            const io::file::file_template_ptr_t& fileTemplate) {
  if (storeonce::IsFileExist(path)) {
    if (disposition == io::file::ECreateNew) {
      throw exc::runtime_exc_t(util::str_format("File already exists. File path: [%1]. Disposition mode: [%2].",
                                                path->ToLogText(), io::file::to_str(io::file::ECreateNew)));
    }
    if (disposition != io::file::ECreateAlways) return storeonce::OpenFile4Write(path);
    storeonce::DeleteFile(path);
  }
  const std::uint64_t size = fileTemplate ? fileTemplate->GetSize() : 0;
  CheckFreeSpace(path, size);
  const auto file = storeonce::OpenFile4Write(path);
  file->SetSize(size);
  return file;
}

// Free space is a property of the server, so a session for any store of it
// serves; the store's own credentials are the ones callers are sure to have.
std::shared_ptr<const storeonce::CStoreOnceCredentials> FreeSpaceCredentials(const storeonce::CStoreOncePath& path) {
  const auto context = storeonce::CStoreOnceLibCtx::Instance();
  std::exception_ptr own;
  try {
    return context->GetCredentials(path.GetHost(), path.GetStore());
  } catch (const std::exception&) {
    own = std::current_exception();
  }
  try {
    return context->GetCredentials(path.GetHost(), std::wstring());
  } catch (const std::exception&) {
    // The store's own lookup names what the caller should add.
    std::rethrow_exception(own);
  }
}

}  // namespace

storeonce_file_dev_t::storeonce_file_dev_t(path_cptr_t path, std::shared_ptr<storeonce::IStoreOnceFile> file)
    : m_path(std::move(path)), m_file(std::move(file)) {}

std::uint64_t storeonce_file_dev_t::Read(void* buffer, std::uint64_t size) {
  const std::uint64_t read = m_file->Read(m_position, buffer, size);
  m_position += read;
  return read;
}

std::uint64_t storeonce_file_dev_t::Write(const void* buffer, std::uint64_t size) {
  const std::uint64_t written = m_file->Write(m_position, size, buffer);
  m_position += written;
  return written;
}

std::uint64_t storeonce_file_dev_t::Seek(std::int64_t distance, std::int32_t method) {
  std::uint64_t base = 0;
  switch (method) {
    case kFromBegin:
      break;
    case kFromCurrent:
      base = m_position;
      break;
    case kFromEnd:
      // The distance counts back from the end.
      base = m_file->GetSize();
      distance = -distance;
      break;
    default:
      throw exc::runtime_exc_t(util::str_format("StoreOnceFS: Invalid move method: [%1]. File path: [%2].",
                                                util::to_str(method), m_path->ToLogText()));
  }
  const bool before = distance < 0 && static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(distance) > base;
  if (before) {
    throw exc::runtime_exc_t(util::str_format(
        "StoreOnceFS: Cannot seek before the start of the file. Distance: [%1]. Move method: [%2]. "
        "File path: [%3].",
        util::to_str(method == kFromEnd ? -distance : distance), util::to_str(method), m_path->ToLogText()));
  }
  m_position = base + static_cast<std::uint64_t>(distance);
  return m_position;
}

void storeonce_file_dev_t::Flush() { m_file->Flush(); }

std::uint64_t storeonce_file_dev_t::GetSize() { return m_file->GetSize(); }

void storeonce_file_dev_t::ChkCanGrow(std::uint64_t newSize) {
  const std::uint64_t current = GetSize();
  if (current >= newSize) return;
  std::uint64_t available = 0;
  try {
    CheckFreeSpace(m_path, newSize - current, &available);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Insufficient disk space. Cannot store data in backup file [%1]. Current size: [%2]. Required size: [%3]. "
        "Free space available: [%4].",
        m_path->ToLogText(), util::to_str(current), util::to_str(newSize), util::to_str(available), e);
  }
}

std::uint64_t CheckFreeSpace(const path_cptr_t& path, std::uint64_t requested, std::uint64_t* available) {
  try {
    storeonce::CStoreOnceCmdConnection command(path->GetHost(), FreeSpaceCredentials(*path));
    const std::uint64_t free = command.GetStorageInfo()->freeSpace;
    if (available) *available = free;
    if (free < requested) {
      throw exc::runtime_exc_t(
          util::str_format("Insufficient disk space. Folder: [%1]. Requested space: [%2]. Available free space: [%3].",
                           path->ToLogText(), util::to_str_thousands_or_zero(requested),
                           util::to_str_thousands_or_zero(free)),
          kDiskFullCode);
    }
    return free;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Insufficient disk space. Cannot create file [%1]. Required disk space [%2].",
                            path->ToLogText(), util::to_str(requested), e);
  }
}

io::file::file_io_dev_ptr_t OpenFileDevice(const path_cptr_t& path, bool readOnly, EFileCreateMode disposition,
                                           const io::file::file_template_ptr_t& fileTemplate) {
  try {
    auto file = readOnly ? OpenReadOnlyFile(path, disposition) : OpenWritableFile(path, disposition, fileTemplate);
    return std::make_shared<storeonce_file_dev_t>(path, std::move(file));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to create file. File path: [%1]. Read only mode: [%2]. Disposition mode: [%3]. Template parameters: "
        "[%4].",
        path->ToLogText(), readOnly ? "true" : "false", io::file::to_str(disposition), io::file::to_str(fileTemplate),
        e);
  }
}

}  // namespace fslib::storeoncefs
