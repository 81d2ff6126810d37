// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/hostfs_file_wstream.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/fs_helpers.h"
#include "core/util/text_conv.h"
#include "fs/host/host_file_calls.h"
#include "io/file/host_file_ops.h"
#include "io/filesys/host_file_object.h"
#include "logging/channels.h"
#include "logging/exc_report.h"
#include "logging/trace.h"

namespace fslib::hostfs {

namespace {

const logging::channel_t& channel() { return logging::channels::fs(); }

}  // namespace

hostfs_file_wstream_ptr_t hostfs_file_wstream_t::CreateNew(const std::string& path, std::uint64_t size, bool overwrite,
                                                           bool reuse) {
  logging::trace_t trace(channel(), util::str_format("Creating output stream for [%1]...", path));
  try {
    io::host_file_ptr_t file;
    std::shared_ptr<filesys::host_file_object_t> object;
    // lstat: a dangling link at the target counts as existing, so the new
    // file is never created through it wherever it points.
    if (util::fs_link_exists(path)) {
      if (!overwrite) {
        try {
          throw exc::CAlreadyExistsExc(path);
        } catch (const exc::CAlreadyExistsExc&) {
          channel().info("File already exists in hostfs_file_wstream_t::CreateNew()");
          throw;
        }
      }
      // A device, pipe or socket at the target is neither replaced nor reused: removing it (a
      // restore into /dev/null) would leave a plain file where it was.
      util::file_short_stat_t kind;
      if (util::fs_short_stat(util::utf8_to_wstr(path), &kind) &&
          (kind.is_char_device || kind.is_block_device || kind.is_fifo || kind.is_socket))
        throw exc::runtime_exc_t("[%1] exists and is a device, pipe or socket: it is left as it is.", path);
      if (reuse) {
        channel().info(util::str_format("Using existing file [%1].", path));
        // A link at the target is refused, not followed: its target may lie anywhere.
        file = hostcall::open_read_write_no_follow(path);
        object = std::make_shared<filesys::host_file_object_t>(path, file);
        // Old content must not show through: the file reads as zeros up to size.
        object->Resize(0);
        object->Resize(size);
      } else {
        channel().info(util::str_format("There is file [%1]. It will be removed.", path));
        util::fs_remove(path);
      }
    }
    if (!file) {
      channel().info(util::str_format("Creating new file [%1].", path));
      // No preallocation: reserved space reads back as data, and the sparse
      // runs of a restored file must stay holes. Created exclusively: a file
      // or link that appeared since the check above fails the open instead of
      // being followed or reused.
      file = hostcall::create_exclusive(path);
      object = std::make_shared<filesys::host_file_object_t>(path, file);
      object->Resize(0);
      object->Resize(size);
    }
    auto stream = std::make_shared<hostfs_file_wstream_t>(file, object, size);
    trace.finish_with_message("Output stream was successfully created.");
    return stream;
  } catch (const exc::CAlreadyExistsExc&) {
    throw;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create file [%1].", path, e);
  }
}

hostfs_file_wstream_ptr_t hostfs_file_wstream_t::OpenForUpdate(const std::string& path, std::uint64_t length) {
  logging::trace_fail_t trace(
      channel(), util::str_format("Opening  existing file for update [%1]. Requested length of the file is [%2] bytes.",
                                  path, util::to_str(length)));
  try {
    auto file = hostcall::open_read_write(path);
    io::hostfile::set_size(*file, length);
    auto object = std::make_shared<filesys::host_file_object_t>(path, file);
    auto stream = std::make_shared<hostfs_file_wstream_t>(file, object, 0);
    trace.finish_quietly();
    return stream;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open file [%1].", path, e);
  }
}

hostfs_file_wstream_ptr_t hostfs_file_wstream_t::OpenExisting(const std::string& path,
                                                              std::optional<std::uint64_t> expectedLength,
                                                              std::optional<std::uint64_t> knownLength) {
  logging::trace_fail_t trace(channel(), util::str_format("Opening file stream for existing file [%1]", path));
  try {
    auto file = hostcall::open_read_write(path);
    if (expectedLength) {
      const std::uint64_t actual = io::hostfile::size(*file);
      if (actual != *expectedLength) {
        throw exc::runtime_exc_t("The actual length [%1] of the file [%2] differs from the expected [%3].",
                                 util::to_str(actual), path, util::to_str(*expectedLength));
      }
    }
    auto object = std::make_shared<filesys::host_file_object_t>(path, file);
    auto stream = std::make_shared<hostfs_file_wstream_t>(file, object, knownLength.value_or(0));
    trace.finish_quietly();
    return stream;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open file [%1].", path, e);
  }
}

hostfs_file_wstream_t::hostfs_file_wstream_t(io::host_file_ptr_t file,
                                             std::shared_ptr<filesys::host_file_object_t> object,
                                             std::uint64_t knownLength)
    : m_file(std::move(file)),
      m_object(std::move(object)),
      m_path(hostcall::path_of(*m_file)),
      m_knownLength(knownLength),
      m_fileSize(io::hostfile::size(*m_file)) {
  io::host_file_ptr_t synced = m_file;
  m_stepSync = std::make_unique<background_sync_t>([synced] { return hostcall::sync_data(*synced); });
}

void hostfs_file_wstream_t::SetStepSync(std::function<int()> sync) {
  m_stepSync->Finish();
  m_stepSync = std::make_unique<background_sync_t>(std::move(sync));
}

hostfs_file_wstream_t::~hostfs_file_wstream_t() {
  try {
    CloseImpl();
  } catch (const std::exception& e) {
    logging::log_exception(e);
  }
}

std::uint64_t hostfs_file_wstream_t::Seek(std::uint64_t offset) {
  if (!m_file) throw exc::runtime_exc_t("The file stream is closed. File: [%1].", m_path);
  m_position = io::hostfile::seek(*m_file, static_cast<std::int64_t>(offset), 0);
  return m_position;
}

std::uint64_t hostfs_file_wstream_t::Write(const void* data, std::uint64_t length) {
  const std::uint64_t begin = m_position;
  try {
    WriteAtPosition(data, length);
    m_dirtyEnd = std::max(m_dirtyEnd, m_position);
  } catch (const std::exception& e) {
    m_dirtyEnd = std::max(m_dirtyEnd, m_position);
    exc::rethrow_with_trace("Write operation has failed. File [%1]. Size of data: [%2].", m_path, util::to_str(length),
                            e);
  }
  if (m_flushOnClose) {
    // A hint: the sync at close reports what fails here.
    if (const auto range = m_writeback.OnWritten(begin, m_position)) {
      hostcall::start_writeback(*m_file, range->offset, range->length);
      m_sinceStep += range->length;
      if (m_sinceStep >= kDurableStep) {
        m_sinceStep = 0;
        m_stepSync->Request();
      }
    }
  }
  return length;
}

void hostfs_file_wstream_t::WriteAtPosition(const void* data, std::uint64_t length) {
  if (!m_object) throw exc::runtime_exc_t("The file stream is closed. File: [%1].", m_path);
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const std::uint64_t piece = std::min(length, kMaxWritePiece);
    m_object->WriteAt(m_position, bytes, static_cast<std::int32_t>(piece));
    m_position += piece;
    m_fileSize = std::max(m_fileSize, m_position);
    bytes += piece;
    length -= piece;
  }
}

void hostfs_file_wstream_t::WriteZeroBytes(std::uint64_t length) {
  void* zeros = m_zeroBuf.Reserve(std::min(length, kZeroChunk));
  const std::uint64_t chunk = std::min(m_zeroBuf.GetSize(), kZeroChunk);
  while (length > 0) {
    const std::uint64_t piece = std::min(length, chunk);
    WriteAtPosition(zeros, piece);
    length -= piece;
  }
}

std::uint64_t hostfs_file_wstream_t::WriteZeroes(std::uint64_t length) {
  try {
    if (length == 0) return 0;
    if (!m_object) throw exc::runtime_exc_t("The file stream is closed. File: [%1].", m_path);
    const std::uint64_t end = m_position + length;
    if (end < m_position) {
      throw exc::runtime_exc_t("Sparse run [%1] at offset [%2] passes the largest file offset.", util::to_str(length),
                               util::to_str(m_position));
    }
    // Below the end of written data the bytes may not be zero.
    if (m_position < m_dirtyEnd) WriteZeroBytes(std::min(end, m_dirtyEnd) - m_position);
    // Inside the known-zero part nothing is written, so the run stays a
    // hole (or unwritten preallocated space): a seek and no I/O.
    const std::uint64_t zeroEnd = std::min(m_knownLength, m_fileSize);
    if (m_position < end && m_position < zeroEnd) m_position = std::min(end, zeroEnd);
    // Old content of the file beyond the known-zero part is overwritten.
    if (m_position < end && m_position < m_fileSize) WriteZeroBytes(std::min(end, m_fileSize) - m_position);
    // Past the end of the file: extending it reads as zeros without writing any.
    if (m_position < end) {
      m_object->Resize(end);
      m_fileSize = end;
      m_position = end;
    }
    io::hostfile::seek(*m_file, static_cast<std::int64_t>(m_position), 0);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write sparse block to the file.", e);
  }
  return length;
}

void hostfs_file_wstream_t::Flush() {
  if (m_object) m_object->FlushIfSupported();
}

void hostfs_file_wstream_t::Close(const fslib::finalize_arg_t&) { CloseImpl(); }

void hostfs_file_wstream_t::CloseImpl() {
  if (!m_object) return;
  // A step still syncing uses the descriptor, even when the flush was switched off since.
  const int stepError = m_stepSync->Finish();
  if (m_flushOnClose) {
    try {
      try {
        // A write error one step's sync reported may not be reported again by the last sync.
        if (const int error = stepError) hostcall::throw_sync_failure(m_path, error);
        Flush();
      } catch (const std::exception& e) {
        exc::rethrow_with_trace("Unable to flush file buffers. File: [%1].", m_path, e);
      }
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to close hostfs file stream", e);
    }
  }
  m_object->Close();
  m_object.reset();
  // A closed stream holds no handle: on Windows an open handle keeps other
  // opens, renames and deletes of the file out. A lock keeps its own.
  m_file.reset();
  m_stepSync = std::make_unique<background_sync_t>([] { return 0; });
}

void hostfs_file_wstream_t::Lock() {
  if (!m_file) throw exc::runtime_exc_t("The file stream is closed. File: [%1].", m_path);
  m_lock = std::make_shared<hostfs_file_lock_t>(m_file);
}

}  // namespace fslib::hostfs
