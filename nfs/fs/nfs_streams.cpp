// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/fs/nfs_streams.h"

#include <algorithm>
#include <atomic>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/exc_report.h"
#include "logging/trace.h"
#include "nfs/v3/nfs_file.h"
#include "nfs/fs/nfs_fs_operations.h"

namespace fslib::nfs {

namespace {

// Upper bound in bytes for one file write of the stream. It is shared by all streams, and Write
// loads it once per call, so a change made during a write applies from the next call on.
std::atomic<std::uint64_t> g_writePiece{2147483647};
// Upper bound for one write of zeros, 4 MiB at first, which also bounds the size of the zero
// buffer. Streams and file items share it.
std::atomic<std::uint64_t> g_zeroPiece{std::uint64_t{4} << 20};

const logging::channel_t& StreamLog() { return logging::channels::nfs(); }

// Writes `count` zeros at `offset` in pieces of the zero buffer.
void WriteZeroRun(::nfs::CNfsFileEx& file, io::aligned_buf_t& zeros, std::uint64_t offset, std::uint64_t count) {
  // For a short run the buffer is only as large as the run. A count of 0 gives a piece of 0 and
  // leaves before a buffer is reserved.
  const std::uint64_t piece = std::min(count, g_zeroPiece.load());
  if (piece == 0) return;
  const void* data = zeros.Reserve(piece);
  // The same buffer is sent for each piece and only the offset moves. With 4 MiB pieces a run of
  // 10 MiB becomes writes of 4, 4 and 2 MiB.
  for (std::uint64_t done = 0; done < count;) {
    const std::uint64_t length = std::min(piece, count - done);
    file.Write(offset + done, length, data);
    done += length;
  }
}

}  // namespace

// Returns the previous value, so a caller can put it back afterwards. The setting applies to the
// whole process.
std::uint64_t SetNfsStreamWritePiece(std::uint64_t size) { return g_writePiece.exchange(size); }
std::uint64_t SetNfsZeroRunPiece(std::uint64_t size) { return g_zeroPiece.exchange(size); }
std::uint64_t GetNfsZeroRunPiece() { return g_zeroPiece.load(); }

// The file is opened during construction, so an existing stream had an open file to begin with.
// The path must not be null, as its description goes into the trace and the error text.
nfs_disk_rstream_t::nfs_disk_rstream_t(nfs_path_ptr_t path) : m_path(std::move(path)) {
  try {
    logging::trace_fail_t scope(StreamLog(),
                                util::str_format("Opening file [%1] for reading.", m_path->GetDescription()));
    m_file = ::nfs::OpenNfsFileByPath(m_path, true);
    // The size is taken once and bounds Read and SeekTo for the stream's life, so data appended to
    // the file later is not seen.
    m_size = m_file->IsReadOnly() ? m_file->GetCachedSize() : m_file->GetSize();
    // Reached only when every step has succeeded; an exception leaves the scope without this call.
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open disk for reading. File: [%1]", m_path->GetDescription(), e);
  }
}

std::string nfs_disk_rstream_t::GetPath() const { return m_path->ToString(); }

std::uint64_t nfs_disk_rstream_t::SeekTo(std::uint64_t offset) {
  // An offset equal to the size is accepted, and reads there return 0. When it throws, the
  // position stays as it was.
  if (offset > m_size)
    throw exc::runtime_exc_t(util::str_format("Failed to seek to offset [%1] for NFS read stream: [%2].", offset,
                                              m_path->GetDescription()));
  return m_position = offset;
}

std::uint64_t nfs_disk_rstream_t::Read(void* buffer, std::uint64_t size) {
  try {
    // Checked ahead of the range, so a read after Close throws even at the end of the file, where
    // it would otherwise return 0.
    if (!m_file)
      throw exc::runtime_exc_t(
          util::str_format("File session is already closed. File: [%1].", m_path->GetDescription()));
    // The inner min keeps the subtraction from wrapping when the position is past the size. With a
    // size of 100 and a position of 90, a request for 64 bytes is cut to 10.
    const std::uint64_t count = std::min(size, m_size - std::min(m_position, m_size));
    if (count == 0) return 0;
    const std::uint64_t read = m_file->Read(m_position, buffer, count);
    // Advances by what was actually read, which may be less than asked for, so the next Read goes
    // on without a gap.
    m_position += read;
    return read;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to read disk. File handle: [%1]", m_path->GetDescription(), e);
  }
}

void nfs_disk_rstream_t::Close() {
  try {
    logging::trace_fail_t scope(
        StreamLog(), util::str_format("Finalizing NFS read stream. NFS path: [%1].", m_path->GetDescription()));
    // Gives up this stream's hold on the file. A second Close resets an empty pointer and does no
    // harm, while a Read after it throws.
    m_file.reset();
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to finalize NFS read stream. NFS path: [%1].", m_path->GetDescription(), e);
  }
}

// The path must be taken from `file` before the move empties it. Members are initialised in the
// order of their declaration, so m_path has to stay declared ahead of m_file.
nfs_file_wstream_t::nfs_file_wstream_t(nfs_file_ptr_t file) : m_path(file->GetPath()), m_file(std::move(file)) {}

// An exception must not leave a destructor, so a failing flush is only logged here. A caller that
// needs to know whether the data was flushed has to call Close itself first; this Close then finds
// no file and returns.
nfs_file_wstream_t::~nfs_file_wstream_t() {
  try {
    Close(nullptr);
  } catch (const std::exception& e) {
    logging::LogErrorText(e);
  }
}

// There is no check against the file size, unlike the read stream's SeekTo, so the next write may
// start beyond the current end.
std::uint64_t nfs_file_wstream_t::Seek(std::uint64_t offset) { return m_position = offset; }

std::uint64_t nfs_file_wstream_t::Write(const void* buffer, std::uint64_t size) {
  try {
    if (!m_file)
      throw exc::runtime_exc_t(
          util::str_format("File session is already closed. File: [%1].", m_path->GetDescription()));
    const std::uint64_t piece = g_writePiece.load();
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // With the initial limit of 2147483647, a write of 3221225472 bytes is split into 2147483647
    // and 1073741825.
    for (std::uint64_t done = 0; done < size;) {
      const std::uint64_t length = std::min(piece, size - done);
      m_file->Write(m_position + done, length, bytes + done);
      done += length;
    }
    // The position moves once all pieces are through. If a piece fails, it still points at the
    // start of the block although earlier pieces may be in the file, so repeating the call covers
    // the same range.
    m_position += size;
    return size;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Write operation has failed. File [%1]. Size of data: [%2].", m_path->GetDescription(),
                            size, e);
  }
}

std::uint64_t nfs_file_wstream_t::WriteZeroes(std::uint64_t size) {
  try {
    if (!m_file)
      throw exc::runtime_exc_t(
          util::str_format("File session is already closed. File: [%1].", m_path->GetDescription()));
    // The zeros are really written to the file, not left as a hole. As in Write, the position
    // changes only after the whole run has succeeded.
    WriteZeroRun(*m_file, m_zeros, m_position, size);
    m_position += size;
    return size;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write sparse block to the file [%1].", m_path->GetDescription(), e);
  }
}

std::string nfs_file_wstream_t::GetPath() const { return m_path->ToString(); }

void nfs_file_wstream_t::Flush() {
  try {
    if (!m_file)
      throw exc::runtime_exc_t(
          util::str_format("File session is already closed. File: [%1].", m_path->GetDescription()));
    m_file->Flush(0, 0);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to flush file buffers. File: [%1].", m_path->GetDescription(), e);
  }
}

void nfs_file_wstream_t::Close(const finalize_arg_t&) {
  try {
    // Makes Close repeatable: once the file is released, further calls, the destructor's included,
    // do nothing.
    if (!m_file) return;
    // Has to come before the reset, because Flush throws when there is no file. Its error text is
    // then wrapped by the one below.
    Flush();
    m_file.reset();
  } catch (const std::exception& e) {
    // The file goes all the same: a second Close must not flush again.
    m_file.reset();
    exc::rethrow_with_msg("Failed to close nfs file stream. File: [%1].", m_path->GetDescription(), e);
  }
}

nfs_file_item_t::nfs_file_item_t(nfs_file_ptr_t file, std::uint8_t openMode)
    : m_file(std::move(file)), m_openMode(openMode) {}

std::string nfs_file_item_t::GetPath() const { return m_file->GetPath()->ToString(); }

// Read and Write share one position, so mixing them continues from wherever the last call ended.
std::uint64_t nfs_file_item_t::Write(file_write_request_t request) {
  switch (request.mode) {
    case WriteData: {
      const std::uint64_t written = m_file->Write(m_position, request.count, request.data);
      // Moves by the count the file reports: 4096 bytes written at 8192 leave the position at
      // 12288.
      m_position += written;
      return written;
    }
    case fslib::WriteZeroes:
      WriteZeroRun(*m_file, m_zeros, m_position, request.count);
      m_position += request.count;
      return request.count;
    // Nothing is sent and the position stays, so this mode does not skip over a range.
    case WriteNone:
      return 0;
    default:
      ThrowUnsupportedWriteMode(request.mode);
  }
}

std::uint64_t nfs_file_item_t::Read(void* buffer, std::uint64_t size) {
  // The request is not cut to the file size here, unlike in the read stream; the count returned by
  // the file tells how far it got.
  const std::uint64_t read = m_file->Read(m_position, buffer, size);
  m_position += read;
  return read;
}

// The position is not adjusted, so after shrinking the file it can lie beyond the new end.
void nfs_file_item_t::SetSize(std::uint64_t size) { m_file->SetSize(size); }

// A file open for writing can change its size through Write and SetSize, so the cached value
// serves only the read-only case.
std::uint64_t nfs_file_item_t::GetSize() { return m_file->IsReadOnly() ? m_file->GetCachedSize() : m_file->GetSize(); }

void nfs_file_item_t::Flush() { m_file->Flush(0, 0); }

// CreateNfsFileByPath uses a guarded CREATE, which refuses an existing file, so the old one has to
// be deleted first. If another client makes the file between the check and the CREATE, the call
// fails with status 17 and that file is left alone.
nfs_file_ptr_t CreateNfsFileForWrite(const nfs_path_ptr_t& path, bool overwrite) {
  if (::nfs::IsNfsFileExist(path)) {
    if (!overwrite) throw exc::CAlreadyExistsExc(path->GetDescription());
    StreamLog().info(util::str_format("File [%1] exists and will be deleted.", path->GetDescription()));
    ::nfs::DeleteNfsFileByPath(path);
  }
  return ::nfs::CreateNfsFileByPath(path);
}

// Never creates a file. The check ahead of the open gives a missing file its own message in place
// of a bare server status.
nfs_file_ptr_t OpenNfsFileForUpdate(const nfs_path_ptr_t& path) {
  if (!::nfs::IsNfsFileExist(path))
    throw exc::runtime_exc_t(util::str_format("Nfs file [%1] not found.", path->GetDescription()));
  return ::nfs::OpenNfsFileByPath(path, false);
}

file_wstream_ptr_t CreateNfsFileWStream(const nfs_path_ptr_t& path, bool overwrite) {
  try {
    // The scope lives inside the try block, so it has already ended when the catch below adds its
    // text.
    logging::trace_fail_t scope(StreamLog(), util::str_format("Creating new file. Path: [%1]. Override: [%2].",
                                                              path->GetDescription(), overwrite ? 1 : 0));
    auto stream = std::make_shared<nfs_file_wstream_t>(CreateNfsFileForWrite(path, overwrite));
    scope.finish_quietly();
    return stream;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create nfs file stream. Path: [%1].", path->GetDescription(), e);
  }
}

file_wstream_ptr_t OpenNfsFileWStream(const nfs_path_ptr_t& path) {
  try {
    logging::trace_fail_t scope(StreamLog(),
                                util::str_format("Opening file for update. Path: [%1].", path->GetDescription()));
    auto stream = std::make_shared<nfs_file_wstream_t>(OpenNfsFileForUpdate(path));
    scope.finish_quietly();
    return stream;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create nfs file stream. Path: [%1].", path->GetDescription(), e);
  }
}

// Replaces an existing file without asking, as with overwrite set, and gives the file its size
// before the stream is handed out.
file_wstream_ptr_t CreateNfsFileWStreamOfSize(const nfs_path_ptr_t& path, std::uint64_t size) {
  try {
    logging::trace_fail_t scope(StreamLog(), util::str_format("Creating new file. Path: [%1]. Override: [%2].",
                                                              path->GetDescription(), 1));
    const nfs_file_ptr_t file = CreateNfsFileForWrite(path, true);
    file->SetSize(size);
    auto stream = std::make_shared<nfs_file_wstream_t>(file);
    scope.finish_quietly();
    return stream;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create nfs file stream. Path: [%1].", path->GetDescription(), e);
  }
}

file_item_ptr_t OpenNfsFileItem4Read(const nfs_path_ptr_t& path) {
  try {
    logging::trace_fail_t scope(StreamLog(),
                                util::str_format("Opening file for read. Path: [%1].", path->GetDescription()));
    // The first argument is opened read-only, so GetSize of this item answers from the cached
    // size.
    auto item = std::make_shared<nfs_file_item_t>(::nfs::OpenNfsFileByPath(path, true), kItemOpenedForRead);
    scope.finish_quietly();
    return item;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open file [%1].", path->GetDescription(), e);
  }
}

file_item_ptr_t OpenNfsFileItem4Write(const nfs_path_ptr_t& path) {
  try {
    logging::trace_fail_t scope(StreamLog(),
                                util::str_format("Opening file for write. Path: [%1].", path->GetDescription()));
    // Opens directly, without the existence check of OpenNfsFileForUpdate, so the error for a
    // missing file is the one the open raises.
    auto item = std::make_shared<nfs_file_item_t>(::nfs::OpenNfsFileByPath(path, false), kItemOpenedForWrite);
    scope.finish_quietly();
    return item;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open file [%1].", path->GetDescription(), e);
  }
}

file_item_ptr_t CreateNewNfsFileItem(const nfs_path_ptr_t& path) {
  try {
    logging::trace_fail_t scope(StreamLog(), util::str_format("Creating new file. Path: [%1].", path->GetDescription()));
    file_item_ptr_t item;
    {
      // The cast cannot give null, as CreateNfsFileWStream makes exactly this type. The inner
      // block ends the stream early: its destructor flushes and releases its own reference, while
      // the item keeps the file open. A flush failure at that point is logged and does not fail
      // the call.
      const auto stream = std::dynamic_pointer_cast<nfs_file_wstream_t>(CreateNfsFileWStream(path, true));
      item = std::make_shared<nfs_file_item_t>(stream->GetFile(), kItemOpenedForWrite);
    }
    scope.finish_quietly();
    return item;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create nfs file. Path: [%1].", path->GetDescription(), e);
  }
}

}  // namespace fslib::nfs
