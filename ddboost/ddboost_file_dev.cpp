// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_file_dev.h"

#include <exception>
#include <string>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/readable.h"
#include "ddboost/ddboost_connection.h"
#include "ddboost/ddboost_file.h"
#include "ddboost/ddboost_path.h"
#include "ddboost/ddboost_storage.h"

namespace fslib::ddboostfs {
namespace {

using io::file::EFileCreateMode;

io::file::file_io_dev_ptr_t OpenReadOnlyFile(const std::shared_ptr<ddboost::CDDBoostPath>& path,
                                             EFileCreateMode disposition) {
  if (disposition != io::file::EOpenExisting) {
    throw exc::runtime_exc_t("Unsupported disposition mode for read-only file access.");
  }
  return std::make_shared<ddboost_file_dev_t>(path, ddboost::storage::OpenFileForRead(path));
}

io::file::file_io_dev_ptr_t OpenWritableFile(const std::shared_ptr<ddboost::CDDBoostPath>& path,
                                             EFileCreateMode disposition,
                                             const io::file::file_template_ptr_t& fileTemplate, bool dsp) {
  if (ddboost::storage::IsExist(path)) {
    if (disposition == io::file::ECreateNew) {
      throw exc::runtime_exc_t(util::str_format("File already exists. File path: [%1]. Disposition mode: [%2].",
                                                path->ToLogString(), io::file::to_str(io::file::ECreateNew)));
    }
    if (disposition != io::file::ECreateAlways) {
      return std::make_shared<ddboost_file_dev_t>(path, ddboost::storage::OpenFileForReadWrite(path, dsp));
    }
    ddboost::storage::RemoveFile(path);
  }
  const std::uint64_t size = fileTemplate ? fileTemplate->GetSize() : 0;
  CheckFreeSpace(path, size);
  const auto file = ddboost::storage::OpenFileForReadWrite(path, dsp);
  file->SetSize(size);
  return std::make_shared<ddboost_file_dev_t>(path, file);
}

}  // namespace

ddboost_file_dev_t::ddboost_file_dev_t(std::shared_ptr<ddboost::CDDBoostPath> path,
                                       std::shared_ptr<ddboost::IDDBoostFile> file)
    : m_path(std::move(path)), m_file(std::move(file)) {}

std::uint64_t ddboost_file_dev_t::Read(void* buffer, std::uint64_t size) { return m_file->Read(buffer, size); }

std::uint64_t ddboost_file_dev_t::Write(const void* buffer, std::uint64_t size) { return m_file->Write(size, buffer); }

std::uint64_t ddboost_file_dev_t::Seek(std::int64_t distance, std::int32_t method) {
  switch (method) {
    case kFromBegin: return m_file->SetPosition(static_cast<std::uint64_t>(distance));
    case kFromCurrent: return m_file->Skip(distance);
    case kFromEnd: return m_file->SetPositionFromEnd(static_cast<std::uint64_t>(distance));
    default:
      throw exc::runtime_exc_t(util::str_format("DDBoostFS: Invalid move method: [%1]. File path: [%2].",
                                                util::to_str(method), m_path->ToLogString()));
  }
}

void ddboost_file_dev_t::Flush() { m_file->Flush(); }

std::uint64_t ddboost_file_dev_t::GetSize() { return m_file->GetSize(); }

void ddboost_file_dev_t::ChkCanGrow(std::uint64_t newSize) {
  const std::uint64_t current = m_file->GetSize();
  if (newSize <= current) return;
  std::uint64_t available = 0;
  try {
    CheckFreeSpace(m_path, newSize - current, &available);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Insufficient disk space. Cannot store data in backup file [%1]. Current size: [%2]. Required size: [%3]. "
        "Free space available: [%4].",
        m_path->ToLogString(), util::to_str(current), util::to_str(newSize), util::to_str(available), e);
  }
}

void CheckFreeSpace(const std::shared_ptr<ddboost::CDDBoostPath>& path, std::uint64_t requested,
                    std::uint64_t* available) {
  try {
    const auto info = ddboost::storage::GetUnitInfo(path->GetStorageW(), path->GetUnitW());
    const std::uint64_t free = info->numbers[2];
    if (available) *available = free;
    if (free < requested) {
      throw exc::runtime_exc_t(
          util::str_format("Insufficient disk space. Folder: [%1]. Requested space: [%2]. Available free space: [%3].",
                           path->ToLogString(), util::to_str_thousands_or_zero(requested),
                           util::to_str_thousands_or_zero(free)),
          kDiskFullCode);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Insufficient disk space. Cannot create file [%1]. Required disk space [%2].",
                            path->ToLogString(), util::to_str(requested), e);
  }
}

io::file::file_io_dev_ptr_t OpenFileDevice(const std::shared_ptr<ddboost::CDDBoostPath>& path, bool readOnly,
                                           io::file::EFileCreateMode disposition,
                                           const io::file::file_template_ptr_t& fileTemplate, bool dsp) {
  try {
    return readOnly ? OpenReadOnlyFile(path, disposition) : OpenWritableFile(path, disposition, fileTemplate, dsp);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to create file. File path: [%1]. Read only mode: [%2]. Disposition mode: [%3]. Template parameters: "
        "[%4].",
        path->ToLogString(), readOnly ? "true" : "false", io::file::to_str(disposition),
        io::file::to_str(fileTemplate), e);
  }
}

}  // namespace fslib::ddboostfs
