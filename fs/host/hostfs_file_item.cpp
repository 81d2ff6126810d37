// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/hostfs_file_item.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/posix/posix_file.h"
#include "core/util/format.h"
#include "core/util/fs_helpers.h"
#include "logging/channels.h"

namespace fslib::hostfs {

namespace {}  // namespace

std::shared_ptr<hostfs_file_item_t> hostfs_file_item_t::CreateNew(const std::string& path) {
  try {
    if (util::fs_link_exists(path)) throw exc::runtime_exc_t("File is already exist");
    auto file = posix::posix_file_t::CreateNew(path, 0);
    logging::channels::fs().info(util::str_format("File was created and opened. Path: [%1]", path));
    return std::make_shared<hostfs_file_item_t>(file, fslib::kItemOpenedForWrite);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create file [%1]", path, e);
  }
}

std::shared_ptr<hostfs_file_item_t> hostfs_file_item_t::Open4Read(const std::string& path) {
  try {
    auto file = posix::posix_file_t::Open4Read(path);
    logging::channels::fs().info(util::str_format("File was opened for read. Path: [%1]", path));
    return std::make_shared<hostfs_file_item_t>(file, fslib::kItemOpenedForRead);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open file for reading. Path: [%1]", path, e);
  }
}

std::shared_ptr<hostfs_file_item_t> hostfs_file_item_t::Open4Write(const std::string& path) {
  try {
    auto file = posix::posix_file_t::Open4ReadWrite(path);
    logging::channels::fs().info(util::str_format("File was opened for write. Path: [%1]", path));
    return std::make_shared<hostfs_file_item_t>(file, fslib::kItemOpenedForWrite);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open file for writing. Path: [%1]", path, e);
  }
}

hostfs_file_item_t::hostfs_file_item_t(std::shared_ptr<posix::posix_file_t> file, std::uint8_t openMode)
    : m_openMode(openMode), m_file(std::move(file)) {}

hostfs_file_item_t::~hostfs_file_item_t() {
  if (!m_file) return;
  try {
    logging::channels::fs().info(util::str_format("Closing file. Path: [%1]", m_file->get_path()));
    m_file.reset();
  } catch (const std::exception& e) {
    logging::channels::fs().error_exc("~hostfs_file_item_t()", e);
  }
}

std::string hostfs_file_item_t::GetPath() const { return m_file->get_path(); }

std::uint64_t hostfs_file_item_t::Write(fslib::file_write_request_t request) {
  switch (request.mode) {
    case fslib::WriteData:
      if (request.count > 0) m_file->write(static_cast<std::int64_t>(request.count), request.data);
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

void hostfs_file_item_t::WriteZeroBytes(std::uint64_t count) {
  if (count == 0) return;
  const std::uint64_t at = m_file->tell();
  if (at + count < at)
    throw exc::runtime_exc_t("Zero run [%1] at offset [%2] passes the largest file offset.", util::to_str(count),
                             util::to_str(at));
  const std::uint64_t size = m_file->get_size();
  // Below the end of the file old bytes are overwritten with zeros.
  std::uint64_t inside = at < size ? std::min(count, size - at) : 0;
  if (inside > 0) {
    void* zeros = m_zeroBuf.Reserve(std::min(inside, kZeroChunk));
    const std::uint64_t chunk = std::min(m_zeroBuf.GetSize(), kZeroChunk);
    while (inside > 0) {
      const std::uint64_t piece = std::min(inside, chunk);
      m_file->write(static_cast<std::int64_t>(piece), zeros);
      inside -= piece;
    }
  }
  // Past the end, extending the file reads as zeros without writing any.
  const std::uint64_t end = at + count;
  if (end > size) {
    m_file->set_size(end);
    m_file->seek(end);
  }
}

std::uint64_t hostfs_file_item_t::Read(void* buffer, std::uint64_t size) {
  return static_cast<std::uint64_t>(m_file->read(buffer, static_cast<std::int64_t>(size)));
}

std::uint64_t hostfs_file_item_t::Seek(std::uint64_t offset) { return m_file->seek(offset); }

std::uint64_t hostfs_file_item_t::GetPosition() { return m_file->tell(); }

void hostfs_file_item_t::SetSize(std::uint64_t size) { m_file->set_size(size); }

std::uint64_t hostfs_file_item_t::GetSize() { return m_file->get_size(); }

void hostfs_file_item_t::Flush() { m_file->flush(); }

std::uint64_t hostfs_file_item_t::Skip(std::int64_t delta) { return m_file->seek_cur(delta); }

}  // namespace fslib::hostfs
