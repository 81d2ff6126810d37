// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/filesys/host_file_object.h"

#include "core/exc/exceptions.h"
#include "core/io/io_async_task.h"
#include "io/file/host_file_ops.h"
#include "logging/channels.h"

namespace filesys {
namespace {
// Wraps one open host file as a file object, by opening a path or by taking over a file already
// open. Each operation first passes through Require, which turns a closed file into an exception,
// and those that take a length also go through CheckLength before the platform layer is called.
// The handle is the one piece of state that decides whether the object is open, and Close simply
// drops it. The positioned and the sequential operations share the handle's offset.
const char* YesNoText(bool value) { return value ? "true" : "false"; }
}  // namespace

host_file_object_t::host_file_object_t(const std::wstring& path, bool readOnly) {
  // The path must be set first, because Open takes it from GetPath and the log line prints it.
  SetPath(path);
  Open(readOnly, false);
  logging::channels::cli().info(util::str_format("File '%1' opened (read_only: %2)", ToString(), YesNoText(readOnly)));
}

host_file_object_t::host_file_object_t(const std::wstring& path, bool readOnly, bool noCache)
    : host_file_object_t(path, readOnly, noCache, false) {}

host_file_object_t::host_file_object_t(const std::wstring& path, bool readOnly, bool noCache, bool quiet)
    : m_quiet(quiet) {
  SetPath(path);
  // If this throws, the object was never built, so its destructor does not run and neither log
  // line appears.
  Open(readOnly, noCache);
  if (!m_quiet) {
    logging::channels::cli().info(util::str_format("File '%1' opened (read_only: %2, no_cache: %3)", ToString(),
                                                   YesNoText(readOnly), YesNoText(noCache)));
  }
}

host_file_object_t::host_file_object_t(const std::wstring& path, io::host_file_ptr_t file, bool quiet)
    : host_file_object_t(util::str_t(path), std::move(file), quiet) {}

host_file_object_t::host_file_object_t(const std::string& path, io::host_file_ptr_t file, bool quiet)
    : host_file_object_t(util::str_t(path), std::move(file), quiet) {}

// Both string forms end up here. The path serves the log and error texts and is not used to open
// anything. A null file gives an object that is closed from the start, so its operations fail in
// Require.
host_file_object_t::host_file_object_t(const util::str_t& path, io::host_file_ptr_t file, bool quiet)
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
  // The handle is released after the log line, and also when that line could not be written.
  m_file.reset();
}

void host_file_object_t::Open(bool readOnly, bool noCache) {
  const util::str_t& path = GetPath();
  if (noCache) {
    m_file = readOnly ? io::hostfile::open_read_no_cache(path) : io::hostfile::open_write_no_cache(path);
  } else {
    m_file = readOnly ? io::hostfile::open_read(path) : io::hostfile::open_read_write(path);
  }
}

// The reference is good only while m_file keeps the file, so it must not be held across Close.
io::host_file_t& host_file_object_t::Require(const char* word) const {
  if (!m_file) {
    throw exc::runtime_exc_t("Failed to perform [%1] operation on file '%2': File already closed", word, ToString());
  }
  return *m_file;
}

void host_file_object_t::CheckLength(std::int32_t length, const char* word) const {
  // This has to come before the casts to unsigned: -1 would turn into 18446744073709551615 as a
  // 64-bit length. Zero passes.
  if (length < 0) {
    throw exc::runtime_exc_t("Failed to perform [%1] operation on file '%2': invalid length %3", word, ToString(),
                             util::to_str(length));
  }
}

std::uint64_t host_file_object_t::GetSize() { return io::hostfile::size(Require("size")); }

// A short read is a normal result here, unlike in Read: 50 bytes asked for at offset 100 of a
// 120-byte file return 20.
std::int32_t host_file_object_t::ReadAt(std::uint64_t offset, void* buffer, std::int32_t length) {
  io::host_file_t& file = Require("read");
  CheckLength(length, "read");
  io::hostfile::seek(file, static_cast<std::int64_t>(offset), 0);
  return static_cast<std::int32_t>(io::hostfile::read(file, buffer, static_cast<std::uint64_t>(length)));
}

std::int32_t host_file_object_t::WriteAt(std::uint64_t offset, const void* buffer, std::int32_t length) {
  io::host_file_t& file = Require("write");
  CheckLength(length, "write");
  io::hostfile::seek(file, static_cast<std::int64_t>(offset), 0);
  io::hostfile::write(file, buffer, static_cast<std::uint64_t>(length));
  // The write gives no count back, so the requested length is the result.
  return length;
}

bool host_file_object_t::Close() {
  // Dropping an empty pointer does nothing, so a second Close also returns true.
  m_file.reset();
  return true;
}

std::string host_file_object_t::ToString() const { return "HostFile{" + GetPath().str() + "}"; }

void host_file_object_t::Resize(std::uint64_t size) { io::hostfile::set_size(Require("resize"), size); }

void host_file_object_t::Flush() { io::hostfile::flush(Require("flush")); }

std::int32_t host_file_object_t::WriteZeroesAt(std::uint64_t offset, std::int32_t length) {
  // Called just for its closed-file check; the operation below takes the owning pointer and not
  // the reference.
  Require("writeZeroes");
  CheckLength(length, "writeZeroes");
  // The platform layer's zero-data operation; the Linux build has none and throws.
  io::hostfile::zero_data(m_file, offset, static_cast<std::uint64_t>(length));
  return length;
}

std::int32_t host_file_object_t::Read(void* buffer, std::int32_t length) {
  io::host_file_t& file = Require("read");
  CheckLength(length, "read");
  const std::uint64_t count = io::hostfile::read(file, buffer, static_cast<std::uint64_t>(length));
  // A partial read is an error here: if 512 bytes are asked for and 100 arrive, the caller gets
  // the exception and no count.
  if (count != static_cast<std::uint64_t>(length)) {
    throw exc::runtime_exc_t("Failed to read data from file '%1' (length: %2)", ToString(), util::to_str(length));
  }
  return length;
}

std::int32_t host_file_object_t::Write(const void* buffer, std::int32_t length) {
  io::host_file_t& file = Require("write");
  CheckLength(length, "write");
  io::hostfile::write(file, buffer, static_cast<std::uint64_t>(length));
  return length;
}

std::uint64_t host_file_object_t::GetPosition() { return io::hostfile::tell(Require("position")); }

std::uint64_t host_file_object_t::Seek(std::uint64_t position) { return io::hostfile::seek(Require("seek"), static_cast<std::int64_t>(position), 0); }

void host_file_object_t::ReadAsync(std::uint64_t offset, void* buffer, std::int32_t length,
                                   const std::shared_ptr<io::io_async_task_t>& task) {
  // The Windows file takes the read (queued on its processor when it has
  // one) and tells the task of every failure, these checks' included; the
  // Linux build reads at once and throws.
  if (!io::hostfile::reads_to_task()) {
    // Checked here so that a closed file throws to the caller before the base class takes over.
    Require("read");
    filesys_object_t::ReadAsync(offset, buffer, length, task);
    return;
  }
  try {
    Require("read");
    CheckLength(length, "read");
  } catch (const std::exception& e) {
    // The caller learns of a bad call through the task alone, so the method returns normally after
    // telling it.
    task->OnFailed(e);
    return;
  }
  // The length is known to be non-negative by now, so the narrowing cast keeps its value.
  io::hostfile::read_async(*m_file, offset, buffer, static_cast<std::uint32_t>(length), task);
}

}  // namespace filesys
