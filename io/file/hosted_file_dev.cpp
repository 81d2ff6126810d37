// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/file/hosted_file_dev.h"

#include "core/exc/rethrow.h"
#include "core/util/fs_free_space.h"
#include "core/util/fs_helpers.h"
#include "core/util/path_text.h"
#include "core/util/readable.h"
#include "core/util/str_t.h"
#include "io/file/host_file_ops.h"
#include "logging/exc_report.h"

namespace io::file {
namespace {

// The folder whose file system receives the file. A bare name lies in the
// current folder; asking about the name itself would fail for a file that
// does not exist yet.
std::string FolderOf(const std::string& path) {
  if (util::fs_find_last_separator(path) == std::string::npos) return "./";
  return util::fs_get_folder_with_sep(path);
}

[[noreturn]] void ThrowExists(const std::string& path, EFileCreateMode mode) {
  throw exc::runtime_exc_t("File already exists. File path: [%1]. Disposition mode: [%2].", path, to_str(mode));
}

host_file_ptr_t OpenWritable(const std::string& path, EFileCreateMode mode,
                                     const file_template_ptr_t& fileTemplate) {
  if (mode < EOpenExisting || mode > ECreateNew) {
    throw exc::runtime_exc_t("Unsupported disposition mode: [%1].", to_str(mode));
  }
  if (util::fs_exists(path)) {
    switch (mode) {
      case ECreateNew:
        ThrowExists(path, mode);
      case ECreateAlways:
        util::fs_remove(path);
        break;
      default:
        return hostfile::open_always(util::str_t(path));
    }
  }

  const std::uint64_t size = fileTemplate ? fileTemplate->GetSize() : 0;
  try {
    util::fs_check_free_space(FolderOf(path), size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Insufficient disk space. Cannot create file [%1]. Required disk space [%2].", path,
                            util::to_str(size), e);
  }

  host_file_ptr_t file = hostfile::create_exclusive(path);
  const bool created = file != nullptr;
  if (!created) {
    switch (mode) {
      case ECreateNew:
        ThrowExists(path, mode);
      case ECreateAlways:
        // Replaced after all: nothing of the other file may show through.
        file = hostfile::open_always(util::str_t(path));
        hostfile::set_size(*file, 0);
        break;
      default:
        return hostfile::open_always(util::str_t(path));
    }
  }
  try {
    hostfile::set_size(*file, size);
  } catch (const std::exception&) {
    // A file we made but could not size would block the next ECreateNew.
    if (created) {
      file.reset();
      try {
        util::fs_remove(path);
      } catch (const std::exception& removal) {
        logging::log_exception(removal);
      }
    }
    throw;
  }
  return file;
}

}  // namespace

std::string to_str(EFileCreateMode mode) {
  switch (mode) {
    case EOpenExisting:
      return "EOpenExisting";
    case EOpenAlways:
      return "EOpenAlways";
    case ECreateAlways:
      return "ECreateAlways";
    case ECreateNew:
      return "ECreateNew";
  }
  return "EFileCreateMode: " + util::to_str(static_cast<std::int32_t>(mode));
}

std::string to_str(const file_template_t& fileTemplate) {
  return "file size: " + util::to_str_thousands(fileTemplate.GetSize());
}

std::string to_str(const file_template_ptr_t& fileTemplate) {
  return fileTemplate ? to_str(*fileTemplate) : std::string();
}

file_io_dev_redirector_t::file_io_dev_redirector_t(file_io_dev_ptr_t target) : m_target(std::move(target)) {
  if (!m_target) throw exc::runtime_exc_t("File device redirector needs a target device.");
}

file_io_dev_ptr_t hosted_file_dev_t::Create(const std::string& path, bool readOnly, EFileCreateMode mode,
                                            const file_template_ptr_t& fileTemplate) {
  try {
    host_file_ptr_t file;
    if (readOnly) {
      if (mode != EOpenExisting) throw exc::runtime_exc_t("Unsupported disposition mode for read-only file access.");
      file = hostfile::open_read(util::str_t(path));
    } else {
      file = OpenWritable(path, mode, fileTemplate);
    }
    return std::make_shared<hosted_file_dev_t>(path, std::move(file));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to create file. File path: [%1]. Read only mode: [%2]. Disposition mode: [%3]. Template parameters: "
        "[%4].",
        path, std::string(readOnly ? "true" : "false"), to_str(mode), to_str(fileTemplate), e);
  }
}

hosted_file_dev_t::hosted_file_dev_t(std::string path, host_file_ptr_t file)
    : m_path(std::move(path)), m_file(std::move(file)) {}

std::uint64_t hosted_file_dev_t::Read(void* buffer, std::uint64_t size) {
  return hostfile::read(*m_file, buffer, size);
}

std::uint64_t hosted_file_dev_t::Write(const void* buffer, std::uint64_t size) {
  hostfile::write(*m_file, buffer, size);
  return size;
}

std::uint64_t hosted_file_dev_t::Seek(std::int64_t distance, std::int32_t method) {
  switch (method) {
    case kFromBegin:
    case kFromCurrent:
    case kFromEnd:
      return hostfile::seek(*m_file, distance, method);
    default:
      throw exc::runtime_exc_t("HostFS: Invalid move method: [%1]. File path: [%2].", util::to_str(method), m_path);
  }
}

void hosted_file_dev_t::Flush() { hostfile::flush(*m_file); }

std::uint64_t hosted_file_dev_t::GetSize() { return hostfile::size(*m_file); }

void hosted_file_dev_t::ChkCanGrow(std::uint64_t newSize) {
  const std::uint64_t current = GetSize();
  if (current >= newSize) return;
  const std::string folder = FolderOf(m_path);
  try {
    util::fs_check_free_space(folder, newSize - current);
  } catch (const std::exception& e) {
    std::string available;
    try {
      available = util::to_str(util::fs_get_free_space(folder));
    } catch (const std::exception&) {
      available = "unknown";
    }
    exc::rethrow_with_trace(
        "Insufficient disk space. Cannot store data in backup file [%1]. Current size: [%2]. Required size: [%3]. Free "
        "space available: [%4].",
        m_path, util::to_str(current), util::to_str(newSize), available, e);
  }
}

file_io_dev_ptr_t hosted_file_factory_t::Create(const std::string& path, bool readOnly, EFileCreateMode mode,
                                                const file_template_ptr_t& fileTemplate) {
  return hosted_file_dev_t::Create(path, readOnly, mode, fileTemplate);
}

bool hosted_file_factory_t::IsQualifiedPath(const std::string& path) { return util::fs_has_folder_part(path); }

void hosted_file_factory_t::SplitPath(const std::string& path, std::string& folder, std::string& name) {
  util::fs_split_path(path, folder, name);
}

std::string hosted_file_factory_t::CombinePath(const std::string& folder, const std::string& name) {
  return util::fs_path_combine(folder, name);
}

}  // namespace io::file
