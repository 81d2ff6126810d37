// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/shared/extfs/ext_fs.h"
#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"

// Storages in memory that the recorders open by path, through a factory under a platform word
// of their own, and that can stop taking writes at any point.
namespace synthtest {

inline constexpr const char* kPlatform = "CutMem";

// Storage files in memory that stop taking writes together: once either reaches its cut, every
// later write of both fails (a failing disk) or is lost without a word (a power cut).
struct cut_t {
  bool powerCut = false;
  bool cut = false;
};

class cut_file_t : public stglib::shared::IStgFile {
 public:
  cut_file_t(std::string path, std::shared_ptr<cut_t> cut) : m_path(std::move(path)), m_cut(std::move(cut)) {}

  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (offset > bytes.size() || bytes.size() - offset < size) throw std::runtime_error("short read");
    if (size != 0) std::memcpy(buffer, bytes.data() + offset, size);
  }
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>&) override {
    Read(offset, buffer, size);
  }
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t&, std::uint64_t&) override { return nullptr; }
  std::uint64_t GetFileSize() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return bytes.size();
  }
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++writes;
    if (cutAtWrite != 0 && writes >= cutAtWrite) m_cut->cut = true;
    if (m_cut->cut) {
      if (m_cut->powerCut) return;
      throw std::runtime_error("injected write failure");
    }
    if (offset + size > bytes.size()) bytes.resize(offset + size);
    if (size != 0) std::memcpy(bytes.data() + offset, buffer, size);
  }
  void DuplicateExtent(std::uint64_t, const std::shared_ptr<io::stg::IStgDataSource>&, std::uint64_t,
                       std::uint64_t) override {
    throw std::runtime_error("not used");
  }
  void Flush() override {}
  std::string GetPathText() override { return m_path; }
  stglib::CStgPath GetStgPath() override { return stglib::CStgPath(std::string(kPlatform) + "://" + m_path); }
  void Truncate(std::uint64_t newSize) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_cut->cut) bytes.resize(newSize);
  }
  std::uint32_t GetStgVersion() override { return 12; }
  bool IsMetaVerificationDisabled() override { return false; }
  bool AllowsFreeBlockReuse() override { return true; }
  bool IsWholeBankWriteRequired() override { return false; }
  bool IsBlockCloningAvailable() override { return false; }

  std::vector<std::uint8_t> bytes;
  std::uint64_t writes = 0;
  // The write that cuts both files (0: none).
  std::uint64_t cutAtWrite = 0;

 private:
  std::mutex m_mutex;
  std::string m_path;
  std::shared_ptr<cut_t> m_cut;
};

inline std::shared_ptr<stglib::shared::IStgPartitionLayer> layer_of(const std::shared_ptr<cut_file_t>& file) {
  return std::make_shared<stglib::shared::CNormalStgPartitionLayer>(file, nullptr);
}

// Opens the storages of its files by their paths on the platform "CutMem".
class cut_factory_t : public stglib::CHtStgFactory {
 public:
  cut_factory_t() : CHtStgFactory(nullptr, nullptr) {}

  std::shared_ptr<stglib::tstg::IStg> Open4Write(const stglib::CStgPath& path, std::uint64_t, std::uint8_t,
                                                 const std::shared_ptr<stglib::shared::IArchBackupReader>&,
                                                 const std::shared_ptr<stglib::cache::CStgConnectionsCache>&) override {
    return stglib::tstg::OpenStg4Write(layer_of(File(path)), extFs, nullptr, nullptr);
  }
  std::shared_ptr<stglib::shared::IRestoreStg> Open4Read(
      const stglib::CStgPath& path, std::shared_ptr<stglib::shared::IStgPartitionLayer>&,
      const std::shared_ptr<stglib::cache::CStgConnectionsCache>&,
      const std::shared_ptr<stglib::shared::IArchBackupReader>&) override {
    return stglib::tstg::OpenStg4Read(layer_of(File(path)), extFs, nullptr, nullptr);
  }
  std::uint32_t GetStgVersion(const stglib::CStgPath&) override { return 12; }

  std::shared_ptr<cut_file_t> File(const stglib::CStgPath& path) {
    const auto found = files.find(path.GetPath());
    if (found == files.end()) throw std::runtime_error("no such file: " + path.GetPath());
    return found->second;
  }

  // A new storage file at the path, empty but for its folders.
  std::shared_ptr<cut_file_t> Create(const std::string& path, std::uint64_t blockSize,
                                     const std::vector<std::string>& folders,
                                     std::shared_ptr<cut_t> cut = std::make_shared<cut_t>()) {
    auto file = std::make_shared<cut_file_t>(path, std::move(cut));
    const auto storage = stglib::tstg::CreateStg(layer_of(file), extFs, nullptr, blockSize, 3);
    for (const std::string& folder : folders) storage->CreateFolder(folder);
    storage->GetMetaPtr()->Flush(false, std::string());
    storage->Close();
    files[path] = file;
    return file;
  }

  std::map<std::string, std::shared_ptr<cut_file_t>> files;
  // The replicated files of external FIBs in every storage it opens (none when null).
  std::shared_ptr<stglib::shared::IExtFsFactory> extFs;
};

inline stglib::CStgItemPath folder_on_platform(const std::string& path, const std::string& folder) {
  return stglib::CStgItemPath(stglib::CStgPath(std::string(kPlatform) + "://" + path), folder);
}

}  // namespace synthtest
