// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeoncefs_backup_media.h"

#include <exception>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/readable.h"
#include "core/util/text_conv.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "storeonce/storeonce_file.h"
#include "storeonce/storeonce_file_dev.h"
#include "storeonce/storeonce_item_info.h"
#include "storeonce/storeonce_path.h"
#include "storeonce/storeonce_path_ops.h"
#include "storeonce/storeoncefs_streams.h"

namespace fslib::storeoncefs {
namespace {}  // namespace

// Serves both CreateExtent, which always overwrites, and CreateNewFile of the operations class,
// which passes its caller's choice. The path is parsed before the try block, so a path that fails
// to parse is reported without the "Failed to create file" text.
file_wstream_ptr_t CreateWriteStream(const std::string& pathText, std::uint64_t length, bool overwrite) {
  const auto path = ParseFsPath(pathText);
  const std::string log = path->ToLogText();
  logging::trace_t scope(logging::channels::fs(), util::str_format("Creating StoreOnce output stream for [%1].", log));
  try {
    if (storeonce::IsFileExist(path)) {
      if (!overwrite) throw exc::CAlreadyExistsExc(log);
      logging::channels::storeonce().info(util::str_format("There is StoreOnce file [%1]. It will be removed.", log));
      // Opening for writing also accepts an object that exists and keeps its size, as the update
      // path in OpenFile4Write relies on. Without this deletion the old content would still be in
      // the new file.
      storeonce::DeleteFile(path);
    }
    auto file = storeonce::OpenFile4Write(path);
    logging::channels::storeonce().info("Zeroing data on StoreOnce was disabled");
    // The stream takes over the open file; `file` is empty from here on.
    auto stream = std::make_shared<storeoncefs_file_wstream_t>(path, std::move(file), length);
    scope.finish_with_message("Output stream was successfully created.");
    return stream;
  } catch (const exc::CAlreadyExistsExc&) {
    // Passed on unchanged ahead of the general handler, so a caller can tell an existing object
    // from other failures by the exception type.
    throw;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create file [%1].", log, e);
  }
}

// The template carries the size for an object that has to be created; the read variant opens only
// what exists and so passes none.
io::file::file_io_dev_ptr_t storeoncefs_stg_operations_t::OpenStg(std::uint64_t size, const std::string& path) {
  return OpenFileDevice(ParseFsPath(path), false, io::file::EOpenAlways,
                        std::make_shared<io::file::file_template_t>(size));
}

io::file::file_io_dev_ptr_t storeoncefs_stg_operations_t::OpenStg4Read(const std::string& path) {
  return OpenFileDevice(ParseFsPath(path), true, io::file::EOpenExisting, nullptr);
}

file_wstream_ptr_t storeoncefs_extent_operations_t::CreateExtent(const std::string& path, std::uint64_t size) {
  return CreateWriteStream(path, size, true);
}

// Takes the size from the object's information, without opening a file device.
std::uint64_t storeoncefs_extent_operations_t::GetExtentSize(const std::string& path) {
  return storeonce::GetFileInfo(ParseFsPath(path))->size;
}

io::file::file_io_dev_ptr_t storeoncefs_extent_operations_t::OpenExtent(std::uint64_t size, const std::string& path) {
  return OpenFileDevice(ParseFsPath(path), false, io::file::EOpenAlways,
                        std::make_shared<io::file::file_template_t>(size));
}

io::file::file_io_dev_ptr_t storeoncefs_extent_operations_t::OpenExtent4Read(const std::string& path) {
  return OpenFileDevice(ParseFsPath(path), true, io::file::EOpenExisting, nullptr);
}

// `current` lives outside the try block so that the error text can include it; it still reads 0
// there if the failure came before the size was known.
void storeoncefs_extent_operations_t::ResizeExtent(const std::string& pathText, std::uint64_t newSize) {
  std::uint64_t current = 0;
  try {
    const auto path = ParseFsPath(pathText);
    current = storeonce::GetFileInfo(path)->size;
    // Leaves before the trace scope is made, so an unchanged size logs nothing here.
    if (current == newSize) return;
    const std::string sizes[] = {util::to_size_str(current), util::to_size_str(newSize)};
    logging::trace_fail_t scope(
        logging::channels::fs(),
        util::str_format("Truncating file [%1]. Current size: [%2]. New size: [%3].", pathText, sizes[0], sizes[1]));
    // Any difference in size gets here, a larger size as well as a smaller one, despite the
    // wording of the messages. The file pointer is a temporary and is released at the end of this
    // statement, before success is logged.
    storeonce::OpenFile4Write(path)->SetSize(newSize);
    scope.finish_with_message(
        util::str_format("File [%1] truncated. Current size: [%2]. New size: [%3].", pathText, sizes[0], sizes[1]));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to truncate file [%1]. Current size: [%2]. New size: [%3].", pathText,
                            util::to_str(current), util::to_str(newSize), e);
  }
}

}  // namespace fslib::storeoncefs
