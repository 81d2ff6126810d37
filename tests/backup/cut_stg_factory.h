// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/shared/extfs/ext_fs.h"
#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "StgLib/stglib/tstg/stg_inspection.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "tests/StgLib/memory_stg_files.h"

// Storages in memory that the recorders open by path, through a factory under a platform word
// of their own, and that can stop taking writes at any point.
namespace synthtest {

inline constexpr const char* kPlatform = "CutMem";

using memstg::fault_stg_file_t;
using memstg::write_cut_t;

// A storage file in memory at the path on the platform "CutMem", failing with the files that share
// the cut.
inline std::shared_ptr<fault_stg_file_t> make_file(const std::string& path, std::shared_ptr<write_cut_t> cut) {
  return std::make_shared<fault_stg_file_t>(path, kPlatform, std::move(cut));
}

inline std::shared_ptr<stglib::shared::IStgPartitionLayer> layer_of(const std::shared_ptr<fault_stg_file_t>& file) {
  return std::make_shared<stglib::shared::CNormalStgPartitionLayer>(file, nullptr);
}

// Opens the storages of its files by their paths on the platform "CutMem".
class cut_factory_t : public stglib::CHtStgFactory {
 public:
  cut_factory_t() : CHtStgFactory(nullptr, nullptr) {}

  // As the host factory does, a file that is no storage yet is formatted anew.
  std::shared_ptr<stglib::tstg::IStg> Open4Write(const stglib::CStgPath& path, std::uint64_t blockSize,
                                                 std::uint8_t clusterAlign,
                                                 const std::shared_ptr<stglib::shared::IArchBackupReader>&,
                                                 const std::shared_ptr<stglib::cache::CStgConnectionsCache>&) override {
    try {
      return stglib::tstg::OpenStg4Write(layer_of(File(path)), extFs, nullptr, nullptr);
    } catch (const stglib::tstg::CTStgNotInitExc&) {
      return stglib::tstg::CreateStg(layer_of(File(path)), extFs, nullptr, blockSize, clusterAlign);
    }
  }
  std::shared_ptr<stglib::shared::IRestoreStg> Open4Read(
      const stglib::CStgPath& path, std::shared_ptr<stglib::shared::IStgPartitionLayer>&,
      const std::shared_ptr<stglib::cache::CStgConnectionsCache>&,
      const std::shared_ptr<stglib::shared::IArchBackupReader>&) override {
    return stglib::tstg::OpenStg4Read(layer_of(File(path)), extFs, nullptr, nullptr);
  }
  std::uint32_t GetStgVersion(const stglib::CStgPath&) override { return 12; }
  std::uint64_t GetStgMetaVersion(const stglib::CStgPath& path) override {
    return stglib::tstg::GetStgMetaVersion(layer_of(File(path)));
  }
  std::uint8_t GetClusterAlign(const stglib::CStgPath& path) override {
    return stglib::tstg::GetStgClusterAlign(layer_of(File(path)));
  }

  std::shared_ptr<fault_stg_file_t> File(const stglib::CStgPath& path) {
    const auto found = files.find(path.GetPath());
    if (found == files.end()) throw std::runtime_error("no such file: " + path.GetPath());
    return found->second;
  }

  // A new storage file at the path, empty but for its folders.
  std::shared_ptr<fault_stg_file_t> Create(const std::string& path, std::uint64_t blockSize,
                                           const std::vector<std::string>& folders,
                                           std::shared_ptr<write_cut_t> cut = std::make_shared<write_cut_t>()) {
    auto file = make_file(path, std::move(cut));
    const auto storage = stglib::tstg::CreateStg(layer_of(file), extFs, nullptr, blockSize, 3);
    for (const std::string& folder : folders) storage->CreateFolder(folder);
    storage->GetMetaPtr()->Flush(false, std::string());
    storage->Close();
    files[path] = file;
    return file;
  }

  std::map<std::string, std::shared_ptr<fault_stg_file_t>> files;
  // The replicated files of external FIBs in every storage it opens (none when null).
  std::shared_ptr<stglib::shared::IExtFsFactory> extFs;
};

inline stglib::CStgItemPath folder_on_platform(const std::string& path, const std::string& folder) {
  return stglib::CStgItemPath(stglib::CStgPath(std::string(kPlatform) + "://" + path), folder);
}

}  // namespace synthtest
