// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/fs/nfs4_streams.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/exc_report.h"
#include "logging/trace.h"
#include "nfs/v41/nfs41_binding.h"
#include "nfs/fs/nfs4_fs_operations.h"
#include "nfs/fs/nfs_streams.h"

namespace fslib::nfs {

namespace {

std::atomic<std::uint32_t> g_chunk{2147483647};

const logging::channel_t& StreamLog() { return logging::channels::nfs(); }

// Reads until `size` bytes are in or the library gives none (the end);
// a short answer is followed by another call, so the bytes stay in order.
std::uint64_t ReadChunks(std::uint32_t file, std::uint64_t offset, void* buffer, std::uint64_t size) {
  const std::uint64_t chunk = g_chunk.load();
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::uint64_t done = 0;
  while (done < size) {
    const auto length = static_cast<std::uint32_t>(std::min(chunk, size - done));
    const std::uint32_t read = ::nfs::ReadNfs4File(file, offset + done, bytes + done, length);
    if (read == 0) break;
    done += read;
  }
  return done;
}

// All of `size` bytes or a failure.
void WriteChunks(std::uint32_t file, std::uint64_t offset, const void* buffer, std::uint64_t size) {
  const std::uint64_t chunk = g_chunk.load();
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  for (std::uint64_t done = 0; done < size;) {
    const auto length = static_cast<std::uint32_t>(std::min(chunk, size - done));
    const std::uint32_t written = ::nfs::WriteNfs4File(file, offset + done, length, bytes + done);
    if (written != length)
      throw exc::runtime_exc_t(util::str_format("The NFS 4.1 library wrote %1 of %2 bytes at offset %3.", written,
                                                length, offset + done));
    done += length;
  }
}

// `count` zeros in pieces of the zero buffer, so that a long run needs no
// buffer of its length.
void WriteZeroRun(std::uint32_t file, io::aligned_buf_t& zeros, std::uint64_t offset, std::uint64_t count) {
  const std::uint64_t piece = std::min(count, GetNfsZeroRunPiece());
  if (piece == 0) return;
  const void* data = zeros.Reserve(piece);
  for (std::uint64_t done = 0; done < count;) {
    const std::uint64_t length = std::min(piece, count - done);
    WriteChunks(file, offset + done, data, length);
    done += length;
  }
}

void ThrowIfClosed(std::uint32_t file, const ::nfs::CNfsViPath& path) {
  if (file == kNfs4ClosedFile)
    throw exc::runtime_exc_t(util::str_format("File session is already closed. File: [%1].", path.GetDescription()));
}

void CloseLogged(std::uint32_t file) {
  try {
    ::nfs::GetNfsCitiInstance()->CloseNfsItem(file);
  } catch (const std::exception& e) {
    logging::LogErrorText(e);
  }
}

}  // namespace

std::uint32_t SetNfs4ChunkSize(std::uint32_t size) { return g_chunk.exchange(size); }

nfs4_file_rstream_t::nfs4_file_rstream_t(nfs4_path_ptr_t path)
    : m_path(std::move(path)), m_file(::nfs::OpenNfs4File(m_path)) {}

nfs4_file_rstream_t::~nfs4_file_rstream_t() {
  if (m_file != kNfs4ClosedFile) CloseLogged(m_file);
}

std::string nfs4_file_rstream_t::GetPath() const { return m_path->ToString(); }

std::uint64_t nfs4_file_rstream_t::GetSize() {
  try {
    ThrowIfClosed(m_file, *m_path);
    return ::nfs::GetNfsCitiInstance()->GetNfsFileSize(m_file);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("NFS GetSize has failed. File: [%1].", m_path->GetDescription(), e);
  }
}

std::uint64_t nfs4_file_rstream_t::Read(void* buffer, std::uint64_t size) {
  try {
    ThrowIfClosed(m_file, *m_path);
    const std::uint64_t read = ReadChunks(m_file, m_position, buffer, size);
    m_position += read;
    return read;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Read operation has failed. NFS File: [%1]. Size of data: [%2].", m_path->GetDescription(),
                          size, e);
  }
}

void nfs4_file_rstream_t::Close() {
  if (m_file == kNfs4ClosedFile) return;
  ::nfs::GetNfsCitiInstance()->CloseNfsItem(m_file);
  m_file = kNfs4ClosedFile;
}

nfs4_file_wstream_t::nfs4_file_wstream_t(nfs4_path_ptr_t path, std::uint32_t file)
    : m_path(std::move(path)), m_file(file) {}

nfs4_file_wstream_t::~nfs4_file_wstream_t() {
  try {
    Close(nullptr);
  } catch (const std::exception& e) {
    logging::LogErrorText(e);
  }
}

std::uint64_t nfs4_file_wstream_t::Write(const void* buffer, std::uint64_t size) {
  try {
    ThrowIfClosed(m_file, *m_path);
    WriteChunks(m_file, m_position, buffer, size);
    m_position += size;
    return size;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Write operation has failed. File [%1]. Size of data: [%2].", m_path->GetDescription(),
                            size, e);
  }
}

std::uint64_t nfs4_file_wstream_t::WriteZeroes(std::uint64_t size) {
  try {
    ThrowIfClosed(m_file, *m_path);
    WriteZeroRun(m_file, m_zeros, m_position, size);
    m_position += size;
    return size;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write sparse block to the file [%1].", m_path->GetDescription(), e);
  }
}

std::uint64_t nfs4_file_wstream_t::WriteAt(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  if (offset != m_position) Seek(offset);
  return Write(buffer, size);
}

std::string nfs4_file_wstream_t::GetPath() const { return m_path->ToString(); }

void nfs4_file_wstream_t::Flush() {
  try {
    ThrowIfClosed(m_file, *m_path);
    ::nfs::GetNfsCitiInstance()->FlushNfsFile(m_file);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to flush file buffers. File: [%1].", m_path->GetDescription(), e);
  }
}

void nfs4_file_wstream_t::Close(const finalize_arg_t&) {
  if (m_file == kNfs4ClosedFile) return;
  try {
    ::nfs::GetNfsCitiInstance()->CloseNfsItem(m_file);
    m_file = kNfs4ClosedFile;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to close %1 file stream. File: [%2].", m_path->GetPrefixName(),
                          m_path->GetDescription(), e);
  }
}

nfs4_file_item_t::nfs4_file_item_t(nfs4_path_ptr_t path, std::uint32_t file, std::uint8_t openMode)
    : m_path(std::move(path)), m_file(file), m_openMode(openMode) {}

nfs4_file_item_t::~nfs4_file_item_t() {
  if (m_file != kNfs4ClosedFile) CloseLogged(m_file);
}

std::string nfs4_file_item_t::GetPath() const { return m_path->ToString(); }

std::uint64_t nfs4_file_item_t::Write(file_write_request_t request) {
  try {
    switch (request.mode) {
      case WriteData:
        WriteChunks(m_file, m_position, request.data, request.count);
        break;
      case fslib::WriteZeroes:
        WriteZeroRun(m_file, m_zeros, m_position, request.count);
        break;
      case WriteNone:
        return 0;
      default:
        ThrowUnsupportedWriteMode(request.mode);
    }
    m_position += request.count;
    return request.count;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Write operation has failed. File [%1]. Size of data: [%2].", m_path->GetDescription(),
                            request.count, e);
  }
}

std::uint64_t nfs4_file_item_t::Read(void* buffer, std::uint64_t size) {
  try {
    const std::uint64_t read = ReadChunks(m_file, m_position, buffer, size);
    m_position += read;
    return read;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Read operation has failed. NFS File: [%1]. Size of data: [%2].", m_path->GetDescription(),
                          size, e);
  }
}

void nfs4_file_item_t::SetSize(std::uint64_t size) { ::nfs::GetNfsCitiInstance()->SetNfsFileSize(m_file, size); }

std::uint64_t nfs4_file_item_t::GetSize() { return ::nfs::GetNfsCitiInstance()->GetNfsFileSize(m_file); }

void nfs4_file_item_t::Flush() { ::nfs::GetNfsCitiInstance()->FlushNfsFile(m_file); }

std::uint32_t CreateNfs4File(const nfs4_path_ptr_t& path, bool overwrite) {
  try {
    if (::nfs::IsNfs4FileExist(path)) {
      // The library would open the existing file and write over it.
      if (!overwrite) throw exc::CAlreadyExistsExc(path->GetDescription());
      StreamLog().info(util::str_format("File [%1] exists and will be deleted.", path->GetDescription()));
      ::nfs::DeleteNfs4File(path);
    }
    const std::uint32_t session = ::nfs::GetNfs4Session(*path);
    return ::nfs::GetNfsCitiInstance()->CreateNfsFile(session, path->GetPath());
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create %1 file stream. Path: [%2].", path->GetPrefixName(),
                          path->GetDescription(), e);
  }
}

file_wstream_ptr_t CreateNfs4FileWStream(const nfs4_path_ptr_t& path, bool overwrite) {
  try {
    return std::make_shared<nfs4_file_wstream_t>(path, CreateNfs4File(path, overwrite));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create %1 file stream. Path: [%2].", path->GetPrefixName(),
                          path->GetDescription(), e);
  }
}

file_wstream_ptr_t OpenNfs4FileWStream(const nfs4_path_ptr_t& path) {
  try {
    return std::make_shared<nfs4_file_wstream_t>(path, ::nfs::OpenNfs4File(path));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create %1 file stream. Path: [%2].", path->GetPrefixName(),
                          path->GetDescription(), e);
  }
}

namespace {

file_item_ptr_t OpenItem(const nfs4_path_ptr_t& path, const char* scopeText, std::uint8_t openMode) {
  try {
    logging::trace_fail_t scope(StreamLog(), util::str_format(scopeText, path->GetDescription()));
    auto item = std::make_shared<nfs4_file_item_t>(path, ::nfs::OpenNfs4File(path), openMode);
    scope.finish_quietly();
    return item;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open nfs 4 file [%1].", path->GetDescription(), e);
  }
}

}  // namespace

file_item_ptr_t OpenNfs4FileItem4Read(const nfs4_path_ptr_t& path) {
  return OpenItem(path, "Opening file for read. Path: [%1].", kItemOpenedForRead);
}

file_item_ptr_t OpenNfs4FileItem4Write(const nfs4_path_ptr_t& path) {
  return OpenItem(path, "Opening nfs4 file for write. Path: [%1].", kItemOpenedForWrite);
}

file_item_ptr_t CreateNewNfs4FileItem(const nfs4_path_ptr_t& path) {
  try {
    logging::trace_fail_t scope(StreamLog(), util::str_format("Creating new file. Path: [%1].", path->GetDescription()));
    auto item = std::make_shared<nfs4_file_item_t>(path, CreateNfs4File(path, true), kItemOpenedForWrite);
    scope.finish_quietly();
    return item;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create nfs 4 file. Path: [%1].", path->GetDescription(), e);
  }
}

}  // namespace fslib::nfs
