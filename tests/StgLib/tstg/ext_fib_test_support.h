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

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/ext_file.h"
#include "StgLib/stglib/shared/extfs/ext_fs.h"
#include "StgLib/stglib/tstg/ext_fib.h"
#include "StgLib/stglib/tstg/ext_fib_importer.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "compression/digest_engine.h"
#include "tests/StgLib/memory_stg_files.h"
#include "tests/StgLib/tstg/item_layer_test_support.h"
#include "tests/StgLib/tstg/stg_internal_test_support.h"

// Replicated files in memory for the external FIB tests: files that can fail their N-th write
// (tearing it: the first half reaches the bytes), a factory keyed by the identity's text, and a
// storage in memory that can be reopened from its committed bytes, as after a crash.
namespace extfibtest {

using memstg::fault_ext_file_t;

class memory_ext_fs_t : public stglib::shared::IExtFsFactory {
 public:
  bool IsFileExist(const stglib::shared::CExtFibIdentity& path) override { return files.count(path.ToString()) != 0; }
  std::shared_ptr<stglib::shared::IExtFile> OpenExistingFile(const stglib::shared::CExtFibIdentity& path,
                                                             stglib::shared::EReadOnlyConstraint constraint) override {
    constraints.push_back(constraint);
    const auto it = files.find(path.ToString());
    return it == files.end() ? nullptr : it->second;
  }
  std::shared_ptr<stglib::shared::IExtFile> CreateNewFile(const stglib::shared::CExtFibIdentity& path,
                                                          std::uint64_t size) override {
    auto file = std::make_shared<fault_ext_file_t>();
    file->bytes.resize(size);
    files[path.ToString()] = file;
    return file;
  }
  std::shared_ptr<stglib::shared::SExtFibCaps> GetCaps(const stglib::shared::CExtFibIdentity&) override {
    auto caps = std::make_shared<stglib::shared::SExtFibCaps>();
    caps->supported = randomAccess;
    return caps;
  }
  void DeleteFile(const stglib::shared::CExtFibIdentity& path) override {
    ++deletions;
    files.erase(path.ToString());
  }

  std::shared_ptr<fault_ext_file_t> Add(const stglib::shared::CExtFibIdentity& path,
                                        std::vector<std::uint8_t> content) {
    auto file = std::make_shared<fault_ext_file_t>();
    file->bytes = std::move(content);
    files[path.ToString()] = file;
    return file;
  }
  std::shared_ptr<fault_ext_file_t> Get(const stglib::shared::CExtFibIdentity& path) {
    const auto it = files.find(path.ToString());
    return it == files.end() ? nullptr : it->second;
  }

  std::map<std::string, std::shared_ptr<fault_ext_file_t>> files;
  std::vector<stglib::shared::EReadOnlyConstraint> constraints;
  int deletions = 0;
  // What GetCaps reports for every replicated file.
  bool randomAccess = true;
};

inline stglib::shared::CExtFibIdentity identity_of(const std::string& path) {
  stglib::shared::CExtFibIdentity identity;
  identity.SetAbsPath(path);
  return identity;
}

// Bytes that differ per block and per seed.
inline std::vector<std::uint8_t> pattern(std::uint64_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

inline std::vector<std::uint8_t> md5(const std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint64_t size) {
  return alglib::calc::CalcMd5Digest(bytes.data() + offset, size);
}

// A storage in memory with a replicated-file factory in memory.
struct ext_storage_t {
  explicit ext_storage_t(std::uint64_t blockSize)
      : file(std::make_shared<stginttest::fault_stg_file_t>()), fs(std::make_shared<memory_ext_fs_t>()) {
    internals = stglib::tstg::CStgInternal::Create(stginttest::layer_of(file), fs, nullptr, blockSize, 3, nullptr);
  }

  std::shared_ptr<stglib::tstg::CExtFibMeta> Record(const std::string& name, const std::string& path) {
    return internals->GetMeta().GetDir()->GetRoot()->CreateExtFib(name, identity_of(path));
  }
  std::shared_ptr<stglib::tstg::CExtFibMeta> OpenRecord(const std::string& name) {
    return internals->GetMeta().GetDir()->GetRoot()->OpenExtFib(name);
  }
  void Commit() { internals->GetMeta().Flush(false, "test"); }
  // What a restart finds: the storage as last committed, the replicated files as they are.
  void Reopen() {
    internals->ResetContext();
    internals = stglib::tstg::CStgInternal::Open(stginttest::layer_of(file), fs, false, nullptr, nullptr, false);
  }

  std::shared_ptr<stginttest::fault_stg_file_t> file;
  std::shared_ptr<memory_ext_fs_t> fs;
  std::shared_ptr<stglib::tstg::CStgInternal> internals;
};

// An external FIB of three blocks (the last 5000 bytes) of text seeded from `seed` over the
// replicated file at `path`, committed; returns the file's bytes.
inline std::string write_three_block_ext_fib(ext_storage_t& st, const std::string& name, const std::string& path,
                                             std::uint64_t seed) {
  using itemlayertest::kBlock;
  std::string expected;
  stglib::tstg::SExtFibAttachSpec spec;
  spec.identity = std::make_shared<stglib::shared::CExtFibIdentity>(identity_of(path));
  const auto fib = stglib::tstg::CExtFib::BeginUpdate(st.Record(name, path), st.internals, spec);
  for (std::uint64_t i = 0; i < 3; ++i) {
    const std::string bytes = itemlayertest::text_of(seed + i, i == 2 ? 5000 : kBlock);
    fib->AppendBlock(itemlayertest::data_fib_block(i, bytes));
    expected += bytes;
  }
  fib->Complete();
  st.Commit();
  return expected;
}

}  // namespace extfibtest
