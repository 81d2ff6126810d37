// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/hostfs_file_item.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/fs_helpers.h"
#include "fs/host/host_file_calls.h"
#include "io/file/host_file_ops.h"
#include "logging/channels.h"

namespace fslib::hostfs {

namespace {}  // namespace

// Gives random access to one host file through a single handle. Reads, writes, seeks and zero runs
// share its offset, so the order of calls decides where each one lands. The factories open the
// file, log it and add the path to a failure; the item then holds the handle until it is
// destroyed. Zero runs have logic of their own: old bytes are overwritten from a buffer, and the
// rest is left to extending the file.
std::shared_ptr<hostfs_file_item_t> hostfs_file_item_t::CreateNew(const std::string& path) {
  try {
    // create_or_open also accepts a file that is already there, so this check is what turns an
    // existing path into an error.
    if (util::fs_link_exists(path)) throw exc::runtime_exc_t("File is already exist");
    auto file = hostcall::create_or_open(path);
    logging::channels::fs().info(util::str_format("File was created and opened. Path: [%1]", path));
    return std::make_shared<hostfs_file_item_t>(file, fslib::kItemOpenedForWrite);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create file [%1]", path, e);
  }
}

std::shared_ptr<hostfs_file_item_t> hostfs_file_item_t::Open4Read(const std::string& path) {
  try {
    auto file = hostcall::open_read(path);
    logging::channels::fs().info(util::str_format("File was opened for read. Path: [%1]", path));
    return std::make_shared<hostfs_file_item_t>(file, fslib::kItemOpenedForRead);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open file for reading. Path: [%1]", path, e);
  }
}

std::shared_ptr<hostfs_file_item_t> hostfs_file_item_t::Open4Write(const std::string& path) {
  try {
    auto file = hostcall::open_read_write(path);
    logging::channels::fs().info(util::str_format("File was opened for write. Path: [%1]", path));
    return std::make_shared<hostfs_file_item_t>(file, fslib::kItemOpenedForWrite);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open file for writing. Path: [%1]", path, e);
  }
}

hostfs_file_item_t::hostfs_file_item_t(io::host_file_ptr_t file, std::uint8_t openMode)
    : m_openMode(openMode), m_file(std::move(file)) {}

hostfs_file_item_t::~hostfs_file_item_t() {
  if (!m_file) return;
  // The path is read for the log while the handle is still there. Exceptions stop here, since one
  // that leaves a destructor ends the program.
  try {
    logging::channels::fs().info(util::str_format("Closing file. Path: [%1]", hostcall::path_of(*m_file)));
    m_file.reset();
  } catch (const std::exception& e) {
    logging::channels::fs().error_exc("~hostfs_file_item_t()", e);
  }
}

std::string hostfs_file_item_t::GetPath() const { return hostcall::path_of(*m_file); }

// Returns the request's count for data and zeros. WriteNone returns 0 whatever the count and
// leaves the offset alone.
std::uint64_t hostfs_file_item_t::Write(fslib::file_write_request_t request) {
  switch (request.mode) {
    case fslib::WriteData:
      if (request.count > 0) io::hostfile::write(*m_file, request.data, request.count);
      return request.count;
    case fslib::WriteZeroes:
      WriteZeroBytes(request.count);
      return request.count;
    case fslib::WriteNone:
      return 0;
    default:
      fslib::ThrowUnsupportedWriteMode(request.mode);
  }
}

// Splits the run at the end of the file. With size 100, offset 80 and count 50, 20 zeros go over
// old bytes, then the file is extended to 130. With size 100, offset 120 and count 10 nothing is
// written, and one extension to 130 covers the gap as well.
void hostfs_file_item_t::WriteZeroBytes(std::uint64_t count) {
  if (count == 0) return;
  const std::uint64_t at = io::hostfile::tell(*m_file);
  // An unsigned sum that wraps comes out below `at`. Without this check `end` would be too small
  // and the extension would be skipped.
  if (at + count < at)
    throw exc::runtime_exc_t("Zero run [%1] at offset [%2] passes the largest file offset.", util::to_str(count),
                             util::to_str(at));
  const std::uint64_t size = io::hostfile::size(*m_file);
  // Below the end of the file old bytes are overwritten with zeros.
  std::uint64_t inside = at < size ? std::min(count, size - at) : 0;
  if (inside > 0) {
    // Asks for no more than the run needs, up to kZeroChunk. The bytes must stay zero between
    // calls, so the buffer must not be used for anything else.
    void* zeros = m_zeroBuf.Reserve(std::min(inside, kZeroChunk));
    const std::uint64_t chunk = std::min(m_zeroBuf.GetSize(), kZeroChunk);
    while (inside > 0) {
      const std::uint64_t piece = std::min(inside, chunk);
      io::hostfile::write(*m_file, zeros, piece);
      inside -= piece;
    }
  }
  // Past the end, extending the file reads as zeros without writing any.
  const std::uint64_t end = at + count;
  if (end > size) {
    io::hostfile::set_size(*m_file, end);
    // Leaves the offset behind the run, as a plain write would. When the run ends inside the file,
    // the writes above have already moved it there.
    io::hostfile::seek(*m_file, static_cast<std::int64_t>(end), 0);
  }
}

std::uint64_t hostfs_file_item_t::Read(void* buffer, std::uint64_t size) {
  return io::hostfile::read(*m_file, buffer, size);
}

std::uint64_t hostfs_file_item_t::Seek(std::uint64_t offset) { return io::hostfile::seek(*m_file, static_cast<std::int64_t>(offset), 0); }

std::uint64_t hostfs_file_item_t::GetPosition() { return io::hostfile::tell(*m_file); }

void hostfs_file_item_t::SetSize(std::uint64_t size) { io::hostfile::set_size(*m_file, size); }

std::uint64_t hostfs_file_item_t::GetSize() { return io::hostfile::size(*m_file); }

void hostfs_file_item_t::Flush() { io::hostfile::flush(*m_file); }

// Origin 1 is the current offset, where Seek passes 0 for the start of the file; a negative delta
// moves back.
std::uint64_t hostfs_file_item_t::Skip(std::int64_t delta) { return io::hostfile::seek(*m_file, delta, 1); }

}  // namespace fslib::hostfs
