// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeoncefs_streams.h"

#include <algorithm>
#include <exception>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "storeonce/storeonce_file.h"
#include "storeonce/storeonce_path.h"
#include "storeonce/storeonce_path_ops.h"

namespace fslib::storeoncefs {
namespace {

// These streams and the file item turn file-system reads, writes and seeks into calls on one
// StoreOnce object. Each instance adds its own position to every transfer, cuts a large request
// into pieces and moves the position by what was transferred. The two streams reach the object
// through File(), which throws once Close has dropped it, while the file item uses its object
// directly and so needs a non-null one from the start. Errors from the streams' reads and writes
// are rethrown with the path added.
const logging::channel_t& StreamLog() { return logging::channels::storeonce(); }

[[noreturn]] void ThrowClosed(const storeonce::CStoreOncePath& path) {
  throw exc::runtime_exc_t(util::str_format("The StoreOnce file stream was closed. File: [%1].", path.ToLogText()));
}

// Zeros for at most kMaxZeroRun bytes, from a buffer reused across calls.
const void* Zeros(io::aligned_buf_t& buffer, std::uint64_t size) { return buffer.Reserve(std::min(size, kMaxZeroRun)); }

}  // namespace

path_cptr_t ParseFsPath(const std::string& path) { return storeonce::CStoreOncePath::Parse(util::mbstr_to_wstr(path)); }

// The caller's own position is untouched here; it moves only after this returns, so a throw
// part-way leaves it where it was, even if some of the buffer is filled. A size of 5000000000 goes
// out as calls of 2147483647, 2147483647 and 705032706 bytes.
std::uint64_t ReadInPieces(storeonce::IStoreOnceFile& file, std::uint64_t offset, void* buffer, std::uint64_t size) {
  auto* at = static_cast<std::uint8_t*>(buffer);
  std::uint64_t done = 0;
  while (done < size) {
    const std::uint64_t piece = std::min(size - done, kMaxObjectCall);
    const std::uint64_t read = file.Read(offset + done, at + done, piece);
    done += read;
    // A short piece is taken as the end of the data, so the return value may be less than size.
    if (read < piece) break;
  }
  return done;
}

// ---- Read stream -----------------------------------------------------------

storeoncefs_file_rstream_t::storeoncefs_file_rstream_t(path_cptr_t path) : m_path(std::move(path)) {
  try {
    logging::trace_t scope(StreamLog(), util::str_format("Opening file [%1] for reading.", m_path->ToLogText()));
    m_file = storeonce::OpenFile4Read(m_path);
    scope.finish_with_message(util::str_format("File [%1] was opened.", m_path->ToLogText()));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open file [%1] for reading.", m_path->ToLogText(), e);
  }
}

// Close leaves m_file null, and this check turns any later use of the object into the "was closed"
// error instead of a null dereference.
storeonce::IStoreOnceFile& storeoncefs_file_rstream_t::File() const {
  if (!m_file) ThrowClosed(*m_path);
  return *m_file;
}

std::string storeoncefs_file_rstream_t::GetPath() const { return m_path->ToStringA(); }

std::uint64_t storeoncefs_file_rstream_t::GetSize() { return File().GetSize(); }

std::uint64_t storeoncefs_file_rstream_t::SeekTo(std::uint64_t offset) {
  // Called only for its check, so that a closed stream refuses to seek. The offset itself is not
  // compared with the object's size.
  File();
  m_position = offset;
  return m_position;
}

std::uint64_t storeoncefs_file_rstream_t::Read(void* buffer, std::uint64_t size) {
  try {
    // File() is evaluated inside the try, so reading a closed stream also reports the "Read
    // operation has failed" text.
    const std::uint64_t read = ReadInPieces(File(), m_position, buffer, size);
    m_position += read;
    return read;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Read operation has failed. File: [%1]. Size of data: [%2].", m_path->ToLogText(),
                          util::to_str(size), e);
  }
}

void storeoncefs_file_rstream_t::Close() { m_file.reset(); }

// ---- Write stream ----------------------------------------------------------

storeoncefs_file_wstream_t::storeoncefs_file_wstream_t(path_cptr_t path, file_ptr_t file, std::uint64_t requestedLength)
    : m_path(std::move(path)), m_file(std::move(file)), m_requestedLength(requestedLength) {}

// A destructor is noexcept by default, so an exception leaving it would end the process; hence the
// catch and the log entry. After an explicit Close this does nothing more, because Flush returns
// at once on a null m_file.
storeoncefs_file_wstream_t::~storeoncefs_file_wstream_t() {
  try {
    Close(nullptr);
  } catch (const std::exception& e) {
    StreamLog().error_exc("Failed to destroy storeoncefs_file_wstream_t", e);
  }
}

storeonce::IStoreOnceFile& storeoncefs_file_wstream_t::File() const {
  if (!m_file) ThrowClosed(*m_path);
  return *m_file;
}

std::uint64_t storeoncefs_file_wstream_t::Seek(std::uint64_t offset) {
  File();
  m_position = offset;
  return m_position;
}

// The position moves after each piece, not once at the end. If the third piece throws, the
// position stands after the second, and the stream does not go back.
std::uint64_t storeoncefs_file_wstream_t::WriteAt(const void* buffer, std::uint64_t size) {
  storeonce::IStoreOnceFile& file = File();
  const auto* at = static_cast<const std::uint8_t*>(buffer);
  std::uint64_t done = 0;
  while (done < size) {
    const std::uint64_t piece = std::min(size - done, kMaxObjectCall);
    file.Write(m_position, piece, at + done);
    m_position += piece;
    done += piece;
  }
  return size;
}

std::uint64_t storeoncefs_file_wstream_t::Write(const void* buffer, std::uint64_t size) {
  // Returns before File() is asked, so an empty write succeeds even on a closed stream.
  if (size == 0) return 0;
  try {
    return WriteAt(buffer, size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Write operation has failed. File [%1]. Size of data: [%2].", m_path->ToLogText(),
                            util::to_str(size), e);
  }
}

std::uint64_t storeoncefs_file_wstream_t::WriteZeroes(std::uint64_t size) {
  if (size == 0) return 0;
  try {
    // The skip below never touches the object, so without this check a closed stream would accept
    // zeros silently.
    File();
    // The comparison is strict so that a run reaching the requested length is really written and
    // carries the object to its full size. With a requested length of 100 and position 90, 5 zeros
    // are skipped (95 < 100) but 10 are written (100 < 100 is false).
    if (m_position + size < m_requestedLength) {
      m_position += size;
      return size;
    }
    const void* zeros = Zeros(m_zeros, size);
    std::uint64_t done = 0;
    while (done < size) {
      const std::uint64_t piece = std::min(size - done, kMaxZeroRun);
      // Write moves m_position, so this loop counts only its own progress. A run of 10 MiB goes
      // out as 4, 4 and 2 MiB from the same block.
      Write(zeros, piece);
      done += piece;
    }
    return size;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write sparse block to the HP StoreOnce file '%1'.", m_path->ToLogText(), e);
  }
}

std::string storeoncefs_file_wstream_t::GetPath() const { return m_path->ToStringA(); }

void storeoncefs_file_wstream_t::Flush() {
  if (!m_file) return;
  try {
    m_file->Flush();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to flush file buffers. StoreOnce File: [%1].", m_path->ToLogText(), e);
  }
}

void storeoncefs_file_wstream_t::Close(const finalize_arg_t&) {
  try {
    // The flush has to come before the reset, since Flush does nothing once m_file is null.
    Flush();
    m_file.reset();
  } catch (const std::exception& e) {
    // The object stays held, so a second Close can try again.
    exc::rethrow_with_msg("Failed to close storeonce file stream", e);
  }
}

// ---- File item -------------------------------------------------------------

storeoncefs_file_item_t::storeoncefs_file_item_t(path_cptr_t path, file_ptr_t file, std::uint8_t openMode)
    : m_path(std::move(path)), m_file(std::move(file)), m_openMode(openMode) {}

std::string storeoncefs_file_item_t::GetPath() const { return m_path->ToStringA(); }

std::uint64_t storeoncefs_file_item_t::Write(file_write_request_t request) {
  // Only the position and, if needed, the object's length change here, whatever the flag byte
  // says. With size 100, position 90 and count 30, InsertWIP(100, 20) is called and the position
  // becomes 120. The result is 0 because no data was written.
  if (request.mode == WriteNone) {
    const std::uint64_t end = m_position + request.count;
    const std::uint64_t size = m_file->GetSize();
    if (end > size) m_file->InsertWIP(size, end - size);
    m_position = end;
    return 0;
  }
  if (request.mode != WriteData && request.mode != WriteZeroes) ThrowUnsupportedWriteMode(request.mode);
  try {
    const bool announce = (request.reserved & 0xFFu) != 0;
    const bool zeros = request.mode == WriteZeroes;
    const auto* data = static_cast<const std::uint8_t*>(request.data);
    // Data already lies in the caller's buffer and is limited only by the call size, while zeros
    // are limited by the block that is held for them.
    const std::uint64_t limit = zeros ? kMaxZeroRun : kMaxObjectCall;
    const void* zeroBlock = zeros && request.count != 0 ? Zeros(m_zeros, request.count) : nullptr;
    std::uint64_t done = 0;
    while (done < request.count) {
      const std::uint64_t piece = std::min(request.count - done, limit);
      if (announce) {
        // The size is asked again for each piece, because the piece before may have grown the
        // object. The announced range starts at the old end, not at the position: with size 100,
        // position 150 and a piece of 10, it is InsertWIP(100, 60), which covers the gap too.
        const std::uint64_t size = m_file->GetSize();
        if (size < m_position + piece) m_file->InsertWIP(size, m_position + piece - size);
      }
      // Every zero piece starts at the same block, whereas data advances by done.
      const std::uint64_t written = m_file->Write(m_position, piece, zeros ? zeroBlock : data + done);
      m_position += written;
      done += written;
      // A short write ends the loop without an error, so the caller must compare the returned
      // count with the one it asked for.
      if (written < piece) break;
    }
    return done;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Write operation has failed. File [%1]. Size of data: [%2].", m_path->ToLogText(),
                            util::to_str(request.count), e);
  }
}

std::uint64_t storeoncefs_file_item_t::Read(void* buffer, std::uint64_t size) {
  const std::uint64_t read = ReadInPieces(*m_file, m_position, buffer, size);
  m_position += read;
  return read;
}

std::uint64_t storeoncefs_file_item_t::Seek(std::uint64_t offset) {
  m_position = offset;
  return m_position;
}

// The position is left alone, so after a shrink it can lie past the end.
void storeoncefs_file_item_t::SetSize(std::uint64_t size) { m_file->SetSize(size); }

std::uint64_t storeoncefs_file_item_t::GetSize() { return m_file->GetSize(); }

void storeoncefs_file_item_t::Flush() { m_file->Flush(); }

}  // namespace fslib::storeoncefs
