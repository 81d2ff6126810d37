// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "crypto/crypter/keyset_recovery.h"
#include "crypto/keyset_collection.h"
#include "logging/context/common_lib_ctx.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace banktest {

// A storage file that records every write: its offset and length, in order,
// and the bytes in a memory image. Whole-bank writes are asked for when
// `wholeBankWrites` is set; `failWrites` makes every write throw.
class recording_file_t : public stglib::shared::IStgFile {
 public:
  struct write_t {
    std::uint64_t offset;
    std::uint64_t size;
    bool operator==(const write_t&) const = default;
  };

  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override {
    if (failWrites) throw exc::runtime_exc_t("disk full");
    writes.push_back({offset, size});
    if (image.size() < offset + size) image.resize(offset + size);
    std::memcpy(image.data() + offset, buffer, size);
  }
  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    if (offset + size > image.size()) throw exc::runtime_exc_t("short read");
    std::memcpy(buffer, image.data() + offset, size);
  }
  void ReadAsync(std::uint64_t, void*, std::uint64_t, const std::shared_ptr<io::disk::IAsyncIoTask>&) override {
    throw exc::runtime_exc_t("not used");
  }
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t&, std::uint64_t&) override { return nullptr; }
  std::uint64_t GetFileSize() override { return image.size(); }
  void DuplicateExtent(std::uint64_t, const std::shared_ptr<io::stg::IStgDataSource>&, std::uint64_t,
                       std::uint64_t) override {
    throw exc::runtime_exc_t("not used");
  }
  void Flush() override {}
  std::string GetPathText() override { return "memory"; }
  stglib::CStgPath GetStgPath() override { return stglib::CStgPath(); }
  void Truncate(std::uint64_t) override {}
  std::uint32_t GetStgVersion() override { return 11; }
  bool IsMetaVerificationDisabled() override { return false; }
  bool AllowsFreeBlockReuse() override { return true; }
  bool IsWholeBankWriteRequired() override { return wholeBankWrites; }
  bool IsBlockCloningAvailable() override { return false; }

  std::vector<write_t> writes;
  std::vector<std::uint8_t> image;
  bool wholeBankWrites = false;
  bool failWrites = false;
};

using testsupport::hex;

// The storage key set of tests/fixtures/keyset_fixture.py, unlocked and put
// into the process's runtime key store, with its id, AES key and IV.
struct test_keyset_t {
  std::shared_ptr<crypto::CKeySetId> id;
  std::string keyHex;
  std::string ivHex;
};

inline test_keyset_t load_test_keyset() {
  // The script runs once per process; its folder goes at once, the bytes stay.
  static std::string chain;
  static std::map<std::string, std::pair<std::string, std::string>> expected;
  if (chain.empty()) {
    const testsupport::temp_dir_t dir;
    int status = -1;
    testsupport::run("/usr/bin/python3 '" + std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/keyset_fixture.py' '" +
                         dir.path() + "'",
                     &status);
    EXPECT_EQ(status, 0) << "key-set fixture script failed";
    std::istringstream lines(testsupport::read_file(dir / "expected.txt"));
    std::string name, id, material;
    while (lines >> name >> id >> material) expected[name] = {id, material};
    chain = testsupport::read_file(dir / "chain.bin");
  }
  const std::string& bytes = chain;
  auto stream = std::make_shared<io::mem_stream_tt<>>(std::make_shared<cnt::array_t<char>>(bytes.begin(), bytes.end()));
  const auto storage = crypto::CKeySetCollection::Deserialize(*stream)->SelectByRole(2);
  const auto unlocked = alglib::crypter::RecoverKeySetsWithPassword(storage, L"P\u00e4ssw\u00f6rd-\u20ac");
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->AddKeySets(unlocked->GetList());
  // The AES key/IV blob: u16 0, 16 zero bytes, u32 32, u32 16, key, IV.
  const std::string& material = expected["S"].second;
  test_keyset_t keySet;
  keySet.id = crypto::CKeySetId::MakeShared(crypto::CKeySetId::FromString(expected["S"].first));
  keySet.keyHex = material.substr(2 * 26, 64);
  keySet.ivHex = material.substr(2 * 58, 32);
  return keySet;
}

}  // namespace banktest
