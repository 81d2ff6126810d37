// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/multi_path_fs_disk_rstream.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "io/disk/disk.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace fslib::multi {

// Presents a multi-path disk as a read-only stream with a position. The constructor parses the
// text, opens the disk and records its size in m_size, which then bounds SeekTo and Read. Both
// keep m_position at or below m_size, and the subtraction in Read depends on that. Parsing runs in
// the initializer list, outside the try block, so only errors from opening and sizing gain the
// extra message. Close empties m_disk, after which RequireDisk throws.
multi_path_fs_disk_rstream_t::multi_path_fs_disk_rstream_t(const std::string& path,
                                                           std::shared_ptr<io::CNetworkTrottlingCtx> context)
    : m_spec(disklib::multi::ParseMultiPathSpec(path)) {
  try {
    logging::trace_t scope(logging::channels::fs(), util::str_format("Opening file [%1] for reading.", m_spec.path));
    m_disk = disklib::OpenDisk(m_spec, true, context);
    m_size = m_disk->GetDiskSize();
    scope.finish_with_message(util::str_format("File [%1] was opened.", m_spec.path));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open file [%1] for reading.", m_spec.path, e);
  }
}

multi_path_fs_disk_rstream_t::~multi_path_fs_disk_rstream_t() = default;

std::string multi_path_fs_disk_rstream_t::GetPath() const { return m_spec.path; }

// The result refers to m_disk itself, so it must not be kept across Close, which makes it null.
const std::shared_ptr<io::disk::disk_t>& multi_path_fs_disk_rstream_t::RequireDisk() const {
  if (!m_disk) {
    throw exc::runtime_exc_t("Multi path disk pointer refers to disposed disk object. Disk path: [%1].", m_spec.path);
  }
  return m_disk;
}

std::uint64_t multi_path_fs_disk_rstream_t::GetSize() { return RequireDisk()->GetDiskSize(); }

std::uint64_t multi_path_fs_disk_rstream_t::SeekTo(std::uint64_t offset) {
  // An offset equal to the size is accepted, and the next Read returns 0. The disk is not needed
  // here, so seeking does not fail after Close.
  if (offset > m_size) {
    throw exc::runtime_exc_t("Failed to seek to offset [%1] for multi path read stream: [%2].", std::to_string(offset),
                             m_spec.path);
  }
  m_position = offset;
  return m_position;
}

std::uint64_t multi_path_fs_disk_rstream_t::Read(void* buffer, std::uint64_t size) {
  const auto& disk = RequireDisk();
  // Compared by the remainder: position + size may pass 2^64.
  const std::uint64_t left = m_size - m_position;
  // With size 1000, position 900 and a request of 200, 100 bytes are left and n is 100. At the end
  // n is 0 and the disk is not called.
  const std::uint64_t n = size < left ? size : left;
  if (n > 0) {
    disk->Read(m_position, n, buffer);
    // Moved only after the disk read returns, so a read that throws leaves the position where it
    // was.
    m_position += n;
  }
  return n;
}

void multi_path_fs_disk_rstream_t::Close() {
  try {
    logging::trace_t scope(logging::channels::fs(),
                           util::str_format("Finalizing multi path read stream. Paths: [%1].", m_spec.path));
    m_disk.reset();
    scope.finish_with_message("Multi path read stream was finalized.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to finalize multi path read stream. Paths: [%1].", m_spec.path, e);
  }
}

}  // namespace fslib::multi
