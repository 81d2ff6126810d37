// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "fs/disk_fs_operations.h"

namespace io {
class CNetworkTrottlingCtx;
}

namespace fslib::multi {

// "multi://" paths: one disk reached along the first of its paths that
// opens, read as a file. Holds the factory caller's throttling context,
// which each stream's disk copies.
class multi_path_fs_operations_t : public disk_fs_operations_t {
 public:
  explicit multi_path_fs_operations_t(std::shared_ptr<io::CNetworkTrottlingCtx> context);

 protected:
  file_rstream_ptr_t OpenDiskStream(const std::string& path) override;

 private:
  const std::shared_ptr<io::CNetworkTrottlingCtx> m_context;
};

// Registers this back-end with the path factory for "multi://" paths, each
// made with the factory caller's throttling context; until then they fail
// with the factory's "not available" line. Must not overlap factory calls.
void InstallMultiPathFsBackend();

}  // namespace fslib::multi
