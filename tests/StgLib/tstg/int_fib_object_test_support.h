// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/ext_file.h"
#include "StgLib/stglib/shared/extfs/ext_fs.h"
#include "StgLib/stglib/shared/restorepoint/arch_backup_reader_source.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "tests/StgLib/tstg/stg_internal_test_support.h"

// Storages with one internal FIB and replicated files in memory for the
// tests of the internal FIB object.
namespace intfibtest {

// A replicated file in memory; reads past its end fail as short reads.
class mem_ext_file_t : public stglib::shared::IExtFile {
 public:
  explicit mem_ext_file_t(std::string content) : bytes(std::move(content)) {}

  std::string GetPathText() const { return "mem"; }
  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    // Counted before the range check, so failed reads are included.
    ++reads;
    // Testing the offset first keeps the unsigned subtraction from wrapping, and no sum of offset
    // and size is formed that could overflow. With 10 bytes, a read of 4 at offset 8 throws
    // because 2 remain; an empty read at offset 10 passes.
    if (offset > bytes.size() || bytes.size() - offset < size) throw std::runtime_error("short read");
    std::memcpy(buffer, bytes.data() + offset, size);
  }
  // Reads at once on the calling thread and does not touch the task; a short read therefore comes
  // out as an exception from this call.
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>&) override {
    Read(offset, buffer, size);
  }
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t&, std::uint64_t&) override { return nullptr; }
  std::uint64_t GetSize() override { return bytes.size(); }
  // Throws so that a test fails if the code under test tries to change its source file.
  void Write(std::uint64_t, const void*, std::uint64_t, bool) override { throw std::runtime_error("read-only"); }
  void SetSize(std::uint64_t) override { throw std::runtime_error("read-only"); }
  void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>&) override {}
  bool IsExpandRequired(std::uint64_t) override { return false; }

  std::string bytes;
  int reads = 0;
};

// Replicated files by absolute path; records the constraints it was asked for.
class mem_ext_fs_t : public stglib::shared::IExtFsFactory {
 public:
  bool IsFileExist(const stglib::shared::CExtFibIdentity& path) override { return files.count(key(path)) != 0; }
  // Gives null for an unknown path instead of throwing, so the caller has to turn that into an
  // error.
  std::shared_ptr<stglib::shared::IExtFile> OpenExistingFile(const stglib::shared::CExtFibIdentity& path,
                                                             stglib::shared::EReadOnlyConstraint constraint) override {
    // Recorded before the lookup, so an attempt to open a missing file counts too, and the size of
    // the list is the number of open calls.
    constraints.push_back(constraint);
    const auto found = files.find(key(path));
    return found == files.end() ? nullptr : found->second;
  }
  std::shared_ptr<stglib::shared::IExtFile> CreateNewFile(const stglib::shared::CExtFibIdentity&,
                                                          std::uint64_t) override {
    throw std::runtime_error("not used");
  }
  std::shared_ptr<stglib::shared::SExtFibCaps> GetCaps(const stglib::shared::CExtFibIdentity&) override {
    return std::make_shared<stglib::shared::SExtFibCaps>();
  }
  void DeleteFile(const stglib::shared::CExtFibIdentity&) override { throw std::runtime_error("not used"); }

  // Both lookups go through this text, so an entry in files is found when its key equals the
  // absolute path that the identity reports.
  static std::string key(const stglib::shared::CExtFibIdentity& path) {
    std::string text;
    path.GetAbsPath(text);
    return text;
  }

  std::map<std::string, std::shared_ptr<mem_ext_file_t>> files;
  std::vector<stglib::shared::EReadOnlyConstraint> constraints;
};

inline std::shared_ptr<stglib::shared::CExtFibIdentity> identity_of(const std::string& path) {
  auto identity = std::make_shared<stglib::shared::CExtFibIdentity>();
  identity->SetAbsPath(path);
  return identity;
}

// std::mt19937 yields the same sequence everywhere for a given seed, so failures can be repeated.
// Tests use different seeds where contents should differ, because equal blocks would share one
// storage block.
inline std::string random_bytes(std::uint64_t size, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(engine() & 0xFF);
  return out;
}

// A new storage in memory with the folder "folder" and, in it, the empty
// internal FIB "disk".
struct storage_t {
  // The block size applies to the whole storage and so to its FIB. Without an archive source,
  // archived blocks can be recorded and exported but not read.
  explicit storage_t(std::uint64_t blockSize = stginttest::kMiB,
                     const std::shared_ptr<stglib::shared::IArchBackupReaderSource>& archive = nullptr)
      : file(std::make_shared<stginttest::fault_stg_file_t>()),
        extFs(std::make_shared<mem_ext_fs_t>()),
        internals(
            stglib::tstg::CStgInternal::Create(stginttest::layer_of(file), extFs, archive, blockSize, 3, nullptr)) {
    const auto folder =
        stglib::tstg::CDir::CreateFolder(internals->GetMeta().GetDir()->GetRoot(), {std::string("folder")});
    // Out parameter that the call requires. It is not checked, as the storage is new and cannot
    // hold a FIB called "disk" yet.
    bool opened = false;
    record = folder->CreateIntFib("disk", nullptr, opened);
  }

  // Takes the number of a block in the store, not an index in the FIB: sparse blocks have no such
  // number, and equal blocks share one.
  std::uint32_t usage(std::uint64_t storageBlockId) {
    return internals->GetMeta().GetBlocksStoreMeta()->OpenDescriptor(storageBlockId).Get().usageCounter;
  }
  std::uint64_t storage_blocks() { return internals->GetMeta().GetBlocksStoreMeta()->GetDescriptorsCount(); }
  // Lists the counters in order of storage block id, from 0 up to the descriptor count, so two
  // snapshots can be compared as whole vectors.
  std::vector<std::uint32_t> usages() {
    std::vector<std::uint32_t> out;
    for (std::uint64_t id = 0; id < storage_blocks(); ++id) out.push_back(usage(id));
    return out;
  }

  // The file and extFs must stay declared before internals, whose initialiser uses both.
  std::shared_ptr<stginttest::fault_stg_file_t> file;
  std::shared_ptr<mem_ext_fs_t> extFs;
  std::shared_ptr<stglib::tstg::CStgInternal> internals;
  std::shared_ptr<stglib::tstg::CIntFibMeta> record;
};

// The storage's bytes opened again in a file that refuses every write.
inline std::shared_ptr<stglib::tstg::CStgInternal> reopen_read_only(const std::vector<std::uint8_t>& bytes) {
  auto copy = std::make_shared<stginttest::fault_stg_file_t>();
  copy->bytes = bytes;
  // Set before Open, so the opening itself has to manage without writing as well.
  copy->failAtWrite = 1;
  return stglib::tstg::CStgInternal::Open(stginttest::layer_of(copy), nullptr, false, nullptr, nullptr, false);
}

// Gives null when the item found is not an internal FIB, because the dynamic cast fails. Callers
// here pass the result straight on, so the path must name an existing FIB.
inline std::shared_ptr<stglib::tstg::CIntFibMeta> find_int_fib(stglib::tstg::CStgInternal& internals,
                                                               const std::string& path) {
  return std::dynamic_pointer_cast<stglib::tstg::CIntFibMeta>(internals.GetMeta().FindItem(path));
}

}  // namespace intfibtest
