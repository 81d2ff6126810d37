// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboostfs_streams.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "ddboost/ddboost_file.h"
#include "ddboost/ddboost_path.h"
#include "ddboost/ddboost_storage.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace fslib::ddboostfs {

namespace {

// Carries reads and writes between callers and positioned storage files, through streams that cut
// transfers into pieces and items that pass requests straight on. The factory functions check
// existence, open the file through the storage layer and hand it to a new stream or item, adding
// the path to errors on the way out. After that each call acts at the file's own current position,
// so seeks, skips and transfers on one object must come in the intended order. The piece limit is
// shared by every stream in the process, while zero runs have a fixed piece size of their own.
std::atomic<std::uint64_t> g_ioPiece{2147483647};

// A run of zeros goes out in pieces of at most this much, so that a long run
// needs no buffer of its length.
constexpr std::uint64_t kZeroRunPiece = std::uint64_t{4} << 20;

const logging::channel_t& Log() { return logging::channels::fs(); }

// Hands `size` bytes to the file in pieces, stopping after a piece the file
// took short: the file's position moved by the short count, so later pieces
// would land shifted.
template <class Call>
std::uint64_t InPieces(std::uint64_t size, Call call) {
  // Read once, so a limit changed meanwhile applies from the next call on. The floor of 1 matters:
  // with a limit of 0 each piece would be empty, its count would match, and the loop would never
  // end.
  const std::uint64_t most = std::max<std::uint64_t>(g_ioPiece.load(), 1);
  std::uint64_t done = 0;
  while (done < size) {
    const std::uint64_t piece = std::min(most, size - done);
    const std::uint64_t moved = call(done, piece);
    // With a limit of 4 and a size of 10 the pieces are 4, 4 and 2; if the second moves only 3,
    // the result is 7 and the third is not tried. The min keeps the total within `size` even if a
    // call reports more than it was given.
    done += std::min(moved, piece);
    if (moved != piece) break;
  }
  return done;
}

// Writes `size` zeros through `write` (data, piece size -> count taken);
// stops at a short piece.
template <class WriteFn>
std::uint64_t WriteZeroRun(io::aligned_buf_t& zeros, std::uint64_t size, WriteFn write) {
  // An empty run returns before the buffer is touched, so no memory is reserved for it.
  if (size == 0) return 0;
  // The same block is sent for each piece, so a run of 10 MiB reserves 4 MiB and sends 4, 4 and 2.
  // Nothing here clears the block: the loop relies on Reserve handing out zeroed memory.
  const void* data = zeros.Reserve(std::min(size, kZeroRunPiece));
  std::uint64_t done = 0;
  while (done < size) {
    const std::uint64_t piece = std::min(kZeroRunPiece, size - done);
    const std::uint64_t moved = write(data, piece);
    done += std::min(moved, piece);
    if (moved != piece) break;
  }
  return done;
}

[[noreturn]] void ThrowClosed(const ddboost::CDDBoostPath& path) {
  throw exc::runtime_exc_t(util::str_format("DDBoost file stream is closed. File [%1].", path.ToLogString()));
}

}  // namespace

// Swaps the limit in one atomic step and gives back the old one, so a test can restore it
// afterwards. It affects the streams' Read and Write, not the file items.
std::uint64_t SetDDBoostFsIoPiece(std::uint64_t size) { return g_ioPiece.exchange(size); }

ddboost_path_ptr_t ParseDDBoostFsPath(const std::string& path) {
  return ddboost::CDDBoostPath::Parse(util::mbstr_to_wstr(path));
}

// ---- read stream ----

ddboostfs_file_rstream_t::ddboostfs_file_rstream_t(ddboost_path_ptr_t path) : m_path(std::move(path)) {
  try {
    // Uses m_path, since the parameter was moved from in the initializer list and is empty by now.
    logging::trace_t scope(Log(), util::str_format("Opening file for reading. Path: [%1]", m_path->ToLogString()));
    m_file = ddboost::storage::OpenFileForRead(m_path);
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open file for reading. Path: [%1]", m_path->ToLogString(), e);
  }
}

// The gate for calls that need an open file: after Close the pointer is null, and the caller gets
// an exception naming the path instead of a null dereference.
ddboost::IDDBoostFile& ddboostfs_file_rstream_t::File() const {
  if (!m_file) ThrowClosed(*m_path);
  return *m_file;
}

std::string ddboostfs_file_rstream_t::GetPath() const { return m_path->ToString(); }

std::uint64_t ddboostfs_file_rstream_t::GetSize() { return File().GetSize(); }

std::uint64_t ddboostfs_file_rstream_t::SeekTo(std::uint64_t offset) { return File().SetPosition(offset); }

std::uint64_t ddboostfs_file_rstream_t::Read(void* buffer, std::uint64_t size) {
  try {
    // Fetched before the loop, so a closed stream fails even for a size of 0, and inside the try,
    // so that error also carries the path and size.
    ddboost::IDDBoostFile& file = File();
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    return InPieces(size, [&](std::uint64_t at, std::uint64_t piece) { return file.Read(bytes + at, piece); });
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Read operation has failed. File: [%1]. Size of data: [%2].", m_path->ToLogString(), size,
                          e);
  }
}

// Drops this stream's share of the file; there is nothing to flush after reading. A second call
// finds the pointer null and changes nothing.
void ddboostfs_file_rstream_t::Close() { m_file.reset(); }

// ---- write stream ----

ddboostfs_file_wstream_t::ddboostfs_file_wstream_t(ddboost_path_ptr_t path, ddboost_file_ptr_t file,
                                                   std::uint64_t requestedLength)
    : m_path(std::move(path)), m_file(std::move(file)), m_requestedLength(requestedLength) {}

// Exceptions must not leave a destructor, so a failed flush ends up in the log. Callers that need
// to know whether the last flush worked have to call Close themselves first.
ddboostfs_file_wstream_t::~ddboostfs_file_wstream_t() {
  try {
    Close(nullptr);
  } catch (const std::exception& e) {
    Log().error_exc("Failed to destroy ddboostfs_file_wstream_t", e);
  }
}

ddboost::IDDBoostFile& ddboostfs_file_wstream_t::File() const {
  if (!m_file) ThrowClosed(*m_path);
  return *m_file;
}

std::uint64_t ddboostfs_file_wstream_t::Seek(std::uint64_t offset) { return File().SetPosition(offset); }

std::uint64_t ddboostfs_file_wstream_t::Write(const void* buffer, std::uint64_t size) {
  std::uint64_t written = 0;
  try {
    ddboost::IDDBoostFile& file = File();
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // The file's Write takes the count first and the data second, the reverse of its Read.
    written = InPieces(size, [&](std::uint64_t at, std::uint64_t piece) { return file.Write(piece, bytes + at); });
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Write operation has failed. File [%1]. Size of data: [%2].", m_path->ToLogString(), size,
                            e);
  }
  // A short count is not an exception from the file, so it is turned into one here. The check
  // stands outside the try, so its message is not wrapped a second time. By then the file position
  // has already moved past the bytes that were taken.
  if (written != size) {
    throw exc::runtime_exc_t(
        util::str_format("Write operation has failed. File [%1]. Size of data: [%2].", m_path->ToLogString(), size));
  }
  return written;
}

std::uint64_t ddboostfs_file_wstream_t::WriteZeroes(std::uint64_t size) {
  try {
    ddboost::IDDBoostFile& file = File();
    const std::uint64_t position = file.GetPosition();
    // Compared without the sum, which could wrap.
    const std::uint64_t toEnd = m_requestedLength - std::min(position, m_requestedLength);
    // With a requested length of 100 and the position at 40, toEnd is 60: a run of 50 is skipped,
    // moving to 90, but a run of 60 is written. The comparison must stay strict, because a skip up
    // to the very end would leave no written byte there to give the file its length. At or past
    // the requested length toEnd is 0, so every run is written.
    if (size < toEnd) {
      file.Skip(static_cast<std::int64_t>(size));
      return size;
    }
    // Goes through this class's Write, so a piece taken short throws instead of returning a
    // smaller count, and the stream's piece limit applies inside each zero piece as well.
    return WriteZeroRun(m_zeros, size, [this](const void* data, std::uint64_t piece) { return Write(data, piece); });
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write sparse block to the DDBoost file '%1'.", m_path->ToLogString(), e);
  }
}

std::string ddboostfs_file_wstream_t::GetPath() const { return m_path->ToString(); }

void ddboostfs_file_wstream_t::Flush() {
  // Close depends on this quiet return: it calls Flush without checking, also when the stream was
  // closed before.
  if (!m_file) return;
  try {
    m_file->Flush();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to flush file buffers. DDboost File: [%1].", m_path->ToLogString(), e);
  }
}

void ddboostfs_file_wstream_t::Close(const finalize_arg_t&) {
  try {
    // Must come before the reset, as Flush does nothing once the pointer is null.
    Flush();
    m_file.reset();
  } catch (const std::exception& e) {
    // The file goes all the same: the destructor's Close must not flush again.
    m_file.reset();
    exc::rethrow_with_trace("Failed to close ddboost file stream", e);
  }
}

// ---- file item ----

ddboostfs_file_item_t::ddboostfs_file_item_t(ddboost_path_ptr_t path, ddboost_file_ptr_t file, std::uint8_t openMode)
    : m_openMode(openMode), m_path(std::move(path)), m_file(std::move(file)) {}

std::string ddboostfs_file_item_t::GetPath() const { return m_path->ToString(); }

std::uint64_t ddboostfs_file_item_t::Write(file_write_request_t request) {
  switch (request.mode) {
    case WriteData:
      return m_file->Write(request.count, request.data);
    case fslib::WriteZeroes:
      // Writes to the file directly, so unlike the stream's WriteZeroes it never skips, and a
      // short piece ends the run and comes back as a smaller total for the caller to check.
      return WriteZeroRun(m_zeros, request.count,
                          [this](const void* data, std::uint64_t piece) { return m_file->Write(piece, data); });
    case WriteNone:
      return 0;
    default:
      ThrowUnsupportedWriteMode(request.mode);
  }
}

// The whole size goes to the file in one call; the streams' piece limit is not applied here.
std::uint64_t ddboostfs_file_item_t::Read(void* buffer, std::uint64_t size) { return m_file->Read(buffer, size); }

std::uint64_t ddboostfs_file_item_t::Seek(std::uint64_t offset) { return m_file->SetPosition(offset); }

// A move by zero leaves the position alone, and the value Skip returns is passed on as the
// position.
std::uint64_t ddboostfs_file_item_t::GetPosition() { return m_file->Skip(0); }

void ddboostfs_file_item_t::SetSize(std::uint64_t size) { m_file->SetSize(size); }

std::uint64_t ddboostfs_file_item_t::GetSize() { return m_file->GetSize(); }

void ddboostfs_file_item_t::Flush() { m_file->Flush(); }

std::uint64_t ddboostfs_file_item_t::Skip(std::int64_t delta) { return m_file->Skip(delta); }

// ---- makers ----

file_wstream_ptr_t CreateDDBoostFileWStream(const ddboost_path_ptr_t& path, std::uint64_t requestedLength,
                                            bool overwrite, bool dsp) {
  // Taken outside the try, so the handlers below can still name the file.
  const std::string where = path->ToLogString();
  try {
    logging::trace_t scope(Log(), util::str_format("Creating DDboost output stream for [%1].", where));
    if (ddboost::storage::IsExist(path)) {
      if (!overwrite) throw exc::CAlreadyExistsExc(where);
      Log().info(util::str_format("There is DDBoost file [%1]. It will be removed.", where));
      // Comes before the open, so the stream starts on a new file and not on the old one's
      // content.
      ddboost::storage::RemoveFile(path);
    }
    ddboost_file_ptr_t file = ddboost::storage::OpenFileForReadWrite(path, dsp);
    Log().info("Zeroing data on ddboost was disabled");
    auto stream = std::make_shared<ddboostfs_file_wstream_t>(path, std::move(file), requestedLength);
    scope.finish_quietly();
    return stream;
  } catch (const exc::CAlreadyExistsExc&) {
    // Passes on unwrapped, so callers can tell an existing file from other failures by the
    // exception's type. This handler must stay ahead of the general one, which would replace the
    // message.
    throw;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create file [%1].", where, e);
  }
}

file_wstream_ptr_t OpenDDBoostFileWStream(const ddboost_path_ptr_t& path, std::uint64_t length, bool dsp) {
  const std::string where = path->ToLogString();
  try {
    logging::trace_fail_t scope(
        Log(), util::str_format("Opening existing file [%1] for update. Requested length of the file is [%2] bytes.",
                                where, length));
    // Creating a stream uses the same open call, so a missing file is ruled out here and not left
    // to the open.
    if (!ddboost::storage::IsExist(path)) {
      throw exc::runtime_exc_t(util::str_format("DDBoost file '%1' not found.", where));
    }
    ddboost_file_ptr_t file = ddboost::storage::OpenFileForReadWrite(path, dsp);
    file->SetSize(length);
    // The requested length of 0 makes WriteZeroes write every run: skipping over a range of an
    // existing file would leave its old bytes in place.
    auto stream = std::make_shared<ddboostfs_file_wstream_t>(path, std::move(file), 0);
    scope.finish_quietly();
    return stream;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open file [%1].", where, e);
  }
}

file_item_ptr_t OpenDDBoostFileItem4Read(const std::string& path) {
  try {
    logging::trace_fail_t scope(Log(), util::str_format("Opening file for reading. Path: [%1]", path));
    // Parsed inside the try, so a path that cannot be parsed is reported as a failed open, with
    // the text as it was received.
    const ddboost_path_ptr_t parsed = ParseDDBoostFsPath(path);
    auto item =
        std::make_shared<ddboostfs_file_item_t>(parsed, ddboost::storage::OpenFileForRead(parsed), kItemOpenedForRead);
    scope.finish_with_message(util::str_format("File was opened for read. Path: [%1]", path));
    return item;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open file for reading. Path: [%1]", path, e);
  }
}

file_item_ptr_t OpenDDBoostFileItem4Write(const std::string& path, bool dsp) {
  try {
    logging::trace_fail_t scope(Log(), util::str_format("Opening file for writing. Path: [%1]", path));
    const ddboost_path_ptr_t parsed = ParseDDBoostFsPath(path);
    // The open below is the same one that CreateNewDDBoostFileItem uses for new files; this check
    // is what sets the two functions apart.
    if (!ddboost::storage::IsExist(parsed)) {
      throw exc::runtime_exc_t(util::str_format("DDBoost file not found. Path: [%1]", parsed->ToLogString()));
    }
    auto item = std::make_shared<ddboostfs_file_item_t>(parsed, ddboost::storage::OpenFileForReadWrite(parsed, dsp),
                                                        kItemOpenedForWrite);
    scope.finish_with_message(util::str_format("File was opened for write. Path: [%1]", path));
    return item;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open file for writing. Path: [%1]", path, e);
  }
}

file_item_ptr_t CreateNewDDBoostFileItem(const std::string& path, bool dsp) {
  try {
    logging::trace_fail_t scope(Log(), util::str_format("Creating new file [%1]", path));
    const ddboost_path_ptr_t parsed = ParseDDBoostFsPath(path);
    if (ddboost::storage::IsExist(parsed)) {
      // A general runtime error, wrapped again by the handler below, so callers cannot recognise
      // this case by type as they can with CreateDDBoostFileWStream.
      throw exc::runtime_exc_t(util::str_format("DDBoost file is already exist. Path: [%1]", parsed->ToLogString()));
    }
    auto item = std::make_shared<ddboostfs_file_item_t>(parsed, ddboost::storage::OpenFileForReadWrite(parsed, dsp),
                                                        kItemOpenedForWrite);
    scope.finish_with_message(util::str_format("File was created and opened. Path: [%1]", path));
    return item;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create file [%1]", path, e);
  }
}

}  // namespace fslib::ddboostfs
