// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboostfs_backup_media.h"

#include <exception>

#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "ddboost/ddboost_file.h"
#include "ddboost/ddboost_file_dev.h"
#include "ddboost/ddboost_path.h"
#include "core/util/readable.h"
#include "ddboost/ddboost_storage.h"
#include "ddboost/ddboostfs_streams.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace fslib::ddboostfs {

namespace {

std::shared_ptr<ddboost::CDDBoostPath> Parse(const std::string& path) { return ddboost::CDDBoostPath::Parse(path); }

io::file::file_io_dev_ptr_t OpenForWrite(std::uint64_t size, const std::string& path, bool dsp) {
  return OpenFileDevice(Parse(path), false, io::file::EOpenAlways, std::make_shared<io::file::file_template_t>(size),
                        dsp);
}

io::file::file_io_dev_ptr_t OpenForRead(const std::string& path, bool dsp) {
  return OpenFileDevice(Parse(path), true, io::file::EOpenExisting, nullptr, dsp);
}

}  // namespace

io::file::file_io_dev_ptr_t ddboostfs_stg_operations_t::OpenStg(std::uint64_t size, const std::string& path) {
  return OpenForWrite(size, path, m_dsp);
}

io::file::file_io_dev_ptr_t ddboostfs_stg_operations_t::OpenStg4Read(const std::string& path) {
  return OpenForRead(path, false);
}

file_wstream_ptr_t ddboostfs_extent_operations_t::CreateExtent(const std::string& path, std::uint64_t size) {
  return CreateDDBoostFileWStream(Parse(path), size, true, m_dsp);
}

std::uint64_t ddboostfs_extent_operations_t::GetExtentSize(const std::string& path) {
  return ddboost::storage::GetItemInfo(Parse(path))->size;
}

io::file::file_io_dev_ptr_t ddboostfs_extent_operations_t::OpenExtent(std::uint64_t size, const std::string& path) {
  return OpenForWrite(size, path, m_dsp);
}

io::file::file_io_dev_ptr_t ddboostfs_extent_operations_t::OpenExtent4Read(const std::string& path) {
  return OpenForRead(path, m_dsp);
}

void ddboostfs_extent_operations_t::ResizeExtent(const std::string& path, std::uint64_t newSize) {
  std::uint64_t current = 0;
  try {
    const auto parsed = Parse(path);
    current = ddboost::storage::GetItemInfo(parsed)->size;
    if (current == newSize) return;
    const std::string currentText = util::to_size_str(current);
    const std::string newText = util::to_size_str(newSize);
    logging::trace_fail_t scope(
        logging::channels::fs(),
        util::str_format("Truncating file [%1]. Current size: [%2]. New size: [%3].", path, currentText, newText));
    ddboost::storage::OpenFileForReadWrite(parsed, false)->SetSize(newSize);
    scope.finish_with_message(
        util::str_format("File [%1] truncated. Current size: [%2]. New size: [%3].", path, currentText, newText));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to truncate file [%1]. Current size: [%2]. New size: [%3].", path,
                            util::to_size_str(current), util::to_size_str(newSize), e);
  }
}

ddboostfs_backup_media_t::ddboostfs_backup_media_t(bool dsp)
    : m_stgs(std::make_shared<ddboostfs_stg_operations_t>(dsp)),
      m_extents(std::make_shared<ddboostfs_extent_operations_t>(dsp)) {}

}  // namespace fslib::ddboostfs
