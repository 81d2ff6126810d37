// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "io/file/host_file_ops.h"
#include "io/throttling.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/StgLib/stg_test_support.h"

// Storage files on disk for the backup tests, and a storage library context that opens them by
// path.
namespace backuptest {

inline std::shared_ptr<stglib::shared::IStgPartitionLayer> host_layer(const std::string& path,
                                                                      io::host_file_ptr_t file) {
  return std::make_shared<stglib::shared::CNormalStgPartitionLayer>(
      std::make_shared<stglib::shared::CHtStgFile>(stglib::CStgPath(path), std::move(file)),
      std::make_shared<io::CRepositoryThrottlingCtx>());
}

inline std::shared_ptr<stglib::tstg::IStg> create_storage(const std::string& path, std::uint64_t blockSize) {
  return stglib::tstg::CreateStg(host_layer(path, io::hostfile::open_always(path)), nullptr, nullptr, blockSize,
                                 0);
}

inline std::shared_ptr<stglib::tstg::IStg> open_read(const std::string& path) {
  return stglib::tstg::OpenStg4Read(host_layer(path, io::hostfile::open_read(path)), nullptr, nullptr, nullptr);
}

inline void commit_and_close(const std::shared_ptr<stglib::tstg::IStg>& storage) {
  storage->GetMetaPtr()->Flush(false, std::string());
  storage->Close();
}

// The blocks the increment of the storage's item holds among the first 64; nothing when the item
// is no increment.
inline std::set<std::uint64_t> increment_blocks(const std::string& path, const std::string& folder,
                                                const std::string& name) {
  const auto storage = open_read(path);
  const auto layer = storage->OpenFolder(folder)->TryOpenFileLayer(name, true);
  std::set<std::uint64_t> blocks;
  if (const auto increment = std::dynamic_pointer_cast<stglib::tstg::IIncrement>(layer))
    for (std::uint64_t id = 0; id < 64; ++id)
      if (increment->HasBlock(id)) blocks.insert(id);
  storage->Close();
  return blocks;
}

// A fresh context with the host storage factory, for the restores by path.
class host_context_test_t : public stgtest::fresh_context_test_t {
 protected:
  void SetUp() override {
    stgtest::fresh_context_test_t::SetUp();
    AddHostFactory();
  }
  // A new context, as a new process has: the key sets a writer held are gone.
  void Renew() {
    util::CSingletonManager::Dispose();
    util::CSingletonManager::Init();
    AddHostFactory();
  }

 private:
  static void AddHostFactory() {
    stglib::CStgLibContext::Get()->AddFactory(stglib::CStgPath::kHostFsPlatform, stgregtest::make_host_factory());
  }
};

}  // namespace backuptest
