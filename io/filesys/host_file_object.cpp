// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/filesys/host_file_object.h"

#include "core/exc/exceptions.h"
#include "core/posix/posix_file.h"
#include "core/io/io_async_task.h"
#include "logging/channels.h"

namespace filesys {
namespace {
const char* BoolText(bool value) { return value ? "true" : "false"; }
}  // namespace

host_file_object_t::host_file_object_t(const std::wstring& path, bool readOnly) {
  SetPath(path);
  Open(readOnly, false);
  logging::channels::cli().info(util::str_format("File '%1' opened (read_only: %2)", ToString(), BoolText(readOnly)));
}

host_file_object_t::host_file_object_t(const std::wstring& path, bool readOnly, bool noCache)
    : host_file_object_t(path, readOnly, noCache, false) {}

host_file_object_t::host_file_object_t(const std::wstring& path, bool readOnly, bool noCache, bool quiet)
    : m_quiet(quiet) {
  SetPath(path);
  Open(readOnly, noCache);
  if (!m_quiet) {
    logging::channels::cli().info(util::str_format("File '%1' opened (read_only: %2, no_cache: %3)", ToString(),
                                                   BoolText(readOnly), BoolText(noCache)));
  }
}

host_file_object_t::host_file_object_t(const std::wstring& path, std::shared_ptr<posix::posix_file_t> file, bool quiet)
    : host_file_object_t(util::str_t(path), std::move(file), quiet) {}

host_file_object_t::host_file_object_t(const std::string& path, std::shared_ptr<posix::posix_file_t> file, bool quiet)
    : host_file_object_t(util::str_t(path), std::move(file), quiet) {}

host_file_object_t::host_file_object_t(const util::str_t& path, std::shared_ptr<posix::posix_file_t> file, bool quiet)
    : m_file(std::move(file)), m_quiet(quiet) {
  SetPath(path);
  if (!m_quiet) logging::channels::cli().info(util::str_format("File '%1' opened (assign)", GetPath().str()));
}

host_file_object_t::~host_file_object_t() {
  if (!m_quiet) {
    try {
      logging::channels::cli().info(util::str_format("File '%1' closed", ToString()));
    } catch (...) {
      // A log line must not escape a destructor.
    }
  }
  m_file.reset();
}

void host_file_object_t::Open(bool readOnly, bool noCache) {
  const util::str_t& path = GetPath();
  if (noCache) {
    m_file = readOnly ? posix::posix_file_t::Open4ReadWithoutCache(path, false)
                      : posix::posix_file_t::Open4WriteWithoutCache(path);
  } else {
    m_file = readOnly ? posix::posix_file_t::Open4Read(path) : posix::posix_file_t::Open4ReadWrite(path);
  }
}

posix::posix_file_t& host_file_object_t::Require(const char* word) const {
  if (!m_file) {
    throw exc::runtime_exc_t("Failed to perform [%1] operation on file '%2': File already closed", word, ToString());
  }
  return *m_file;
}

void host_file_object_t::CheckLength(std::int32_t length, const char* word) const {
  if (length < 0) {
    throw exc::runtime_exc_t("Failed to perform [%1] operation on file '%2': invalid length %3", word, ToString(),
                             util::to_str(length));
  }
}

std::uint64_t host_file_object_t::GetSize() { return Require("size").get_size(); }

std::int32_t host_file_object_t::ReadAt(std::uint64_t offset, void* buffer, std::int32_t length) {
  posix::posix_file_t& file = Require("read");
  CheckLength(length, "read");
  file.seek(offset);
  return static_cast<std::int32_t>(file.read(buffer, length));
}

std::int32_t host_file_object_t::WriteAt(std::uint64_t offset, const void* buffer, std::int32_t length) {
  posix::posix_file_t& file = Require("write");
  CheckLength(length, "write");
  file.seek(offset);
  file.write(length, buffer);
  return length;
}

bool host_file_object_t::Close() {
  m_file.reset();
  return true;
}

std::string host_file_object_t::ToString() const { return "HostFile{" + GetPath().str() + "}"; }

void host_file_object_t::Resize(std::uint64_t size) { Require("resize").set_size(size); }

void host_file_object_t::Flush() { Require("flush").flush(); }

std::int32_t host_file_object_t::WriteZeroesAt(std::uint64_t offset, std::int32_t length) {
  Require("writeZeroes");
  CheckLength(length, "writeZeroes");
  // The platform layer's zero-data operation; the Linux build has none and throws.
  posix::posix_file_t::SparseFileSetZeroData(m_file, offset, static_cast<std::uint64_t>(length));
  return length;
}

std::int32_t host_file_object_t::Read(void* buffer, std::int32_t length) {
  posix::posix_file_t& file = Require("read");
  CheckLength(length, "read");
  const std::int64_t count = file.read(buffer, length);
  if (count != length) {
    throw exc::runtime_exc_t("Failed to read data from file '%1' (length: %2)", ToString(), util::to_str(length));
  }
  return length;
}

std::int32_t host_file_object_t::Write(const void* buffer, std::int32_t length) {
  posix::posix_file_t& file = Require("write");
  CheckLength(length, "write");
  file.write(length, buffer);
  return length;
}

std::uint64_t host_file_object_t::GetPosition() { return Require("position").tell(); }

std::uint64_t host_file_object_t::Seek(std::uint64_t position) { return Require("seek").seek(position); }

void host_file_object_t::ReadAsync(std::uint64_t offset, void* buffer, std::int32_t length,
                                   const std::shared_ptr<io::io_async_task_t>& task) {
  Require("read");
  filesys_object_t::ReadAsync(offset, buffer, length, task);
}

}  // namespace filesys
