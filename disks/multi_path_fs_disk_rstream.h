// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "disks/disk_path_dispatcher.h"
#include "disks/multi_path_disk.h"
#include "fs/file_streams.h"

namespace io {
class CNetworkTrottlingCtx;
namespace disk {
class disk_t;
}
}  // namespace io

namespace fslib::multi {

// A multi-path disk read from its start as a file, read-only. Its size is
// learned once, at opening; it seeks anywhere up to that size. Used by one
// reader at a time.
class multi_path_fs_disk_rstream_t : public file_rstream_t {
 public:
  // Opens the disk through the first of the text's paths that opens, or
  // throws; no half-open stream exists. A text that is not a multi-path
  // text fails as the parser words it, with nothing added. The context is
  // not kept: the disk keeps its own copy.
  multi_path_fs_disk_rstream_t(const std::string& path, std::shared_ptr<io::CNetworkTrottlingCtx> context);
  ~multi_path_fs_disk_rstream_t() override;

  // The whole multi-path text.
  std::string GetPath() const override;
  // The disk's size as it answers now.
  std::uint64_t GetSize() override;
  // Up to the size learned at opening, that size included.
  std::uint64_t SeekTo(std::uint64_t offset) override;
  // The exact remainder up to the size learned at opening, 0 after it.
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  // Releases the disk; GetSize and Read fail afterwards. Closing twice is
  // harmless.
  void Close() override;

 private:
  const std::shared_ptr<io::disk::disk_t>& RequireDisk() const;

  std::uint64_t m_position = 0;
  std::uint64_t m_size = 0;
  disklib::multi::multi_path_spec_t m_spec;
  std::shared_ptr<io::disk::disk_t> m_disk;
};

}  // namespace fslib::multi
