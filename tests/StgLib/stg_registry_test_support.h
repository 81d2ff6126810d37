// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#ifndef _WIN32
#include <dirent.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/shared/restorepoint/restore_stg.h"
#include "core/exc/exceptions.h"
#include "io/throttling.h"
#include "tests/StgLib/kolvafs/kolvafs_test_support.h"
#include "tests/support/fixture_oracle.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_run.h"

// Helpers of the storage registry tests: version words written the way a shell writes them, the
// host storage factory, and legacy storages from the independent builder.
namespace stgregtest {

// Every line of the program exception `f` throws, innermost first; empty when it returns.
template <class F>
std::vector<exc::exc_base_t::line_t> lines_of(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const exc::exc_base_t& e) {
    return e.get_lines();
  }
  return {};
}

// The texts of lines_of.
template <class F>
std::vector<std::string> messages_of(F&& f) {
  std::vector<std::string> texts;
  for (const auto& line : lines_of(std::forward<F>(f))) texts.push_back(line.text);
  return texts;
}

#ifdef _WIN32
// The bytes as they are; the Windows build has no shell to write them with.
inline void printf_to(const std::string& path, const std::string& bytes) { testsupport::write_file(path, bytes); }
#else
// Writes the bytes with printf(1), each as the octal escape every printf knows.
inline void printf_to(const std::string& path, const std::string& bytes) {
  std::string escaped;
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    escaped += '\\';
    escaped += static_cast<char>('0' + ((value >> 6) & 7));
    escaped += static_cast<char>('0' + ((value >> 3) & 7));
    escaped += static_cast<char>('0' + (value & 7));
  }
  const std::string command = "printf '" + escaped + "' > '" + path + "'";
  int status = -1;
  const std::string printed = testsupport::run_tool(command, &status, 20);
  ASSERT_EQ(status, 0) << command << "\n" << printed;
}
#endif

#ifdef _WIN32
// The version word: the first four bytes as one unsigned little-endian number.
inline std::string od_version_word(const std::string& path) {
  const std::string bytes = testsupport::read_file(path);
  if (bytes.size() < 4) return std::string();
  std::uint32_t word = 0;
  for (int i = 3; i >= 0; --i) word = (word << 8) | static_cast<std::uint8_t>(bytes[i]);
  return std::to_string(word);
}
#else
// The version word as od(1) reads it: the first four bytes as one unsigned little-endian number.
inline std::string od_version_word(const std::string& path) {
  const std::string command = "od -An -tu4 -N4 '" + path + "'";
  const std::string text = testsupport::run_tool(command, nullptr, {20, 4096, false});
  const auto first = text.find_first_not_of(" \n");
  const auto last = text.find_last_not_of(" \n");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}
#endif

inline std::shared_ptr<stglib::CHtStgFactory> make_host_factory() {
  return std::make_shared<stglib::CHtStgFactory>(std::make_shared<io::CRepositoryThrottlingCtx>(),
                                                 std::make_shared<io::CNetworkTrottlingCtx>());
}

// A legacy storage with an internal FIB of two blocks and an external FIB, from the independent
// builder. Under wine it comes from a Linux step before the tests (legacy_chain_references.py
// writes the same description as registry_v<version>.ksf).
#ifdef _WIN32
inline std::string legacy_storage_image(std::uint32_t version = 1) {
  return testsupport::read_file(testsupport::reference_dir("StgLib", "legacy_chain_references.py") + "/registry_v" +
                                std::to_string(version) + ".ksf");
}
#else
inline std::string legacy_storage_image(std::uint32_t version = 1) {
  const std::string first = stgtest::patterned(4096, 1);
  const std::string second = stgtest::patterned(3000, 2);
  return kolvafstest::legacy_storage(R"({"version": )" + std::to_string(version) + R"(, "digest": ")" +
                                     (version == 0 ? "sha256" : "md5") +
                                     R"(",)"
                                     R"( "stored": [)"
                                     R"(  {"id": "a", "kind": "ksf_v2", "compression": 3, "plain": ")" +
                                     stgtest::to_hex(first) +
                                     R"("},)"
                                     R"(  {"id": "b", "kind": "ksf_legacy", "plain": ")" +
                                     stgtest::to_hex(second) +
                                     R"("}],)"
                                     R"( "fibs": [)"
                                     R"(  {"name": "vm1\\disk.vmdk", "records": [)"
                                     R"(    {"stored": "a", "length": 4096}, {"stored": "b", "length": 3000}]},)"
                                     R"(  {"name": "vm1\\mirror.vmdk", "external": 1, "records": [)"
                                     R"(    {"offset": 0, "length": 1000, "plain": ""}]}]})");
}
#endif

// legacy_storage_image written to `name` in `dir`; answers its path.
inline std::string write_legacy_storage(const testsupport::temp_dir_t& dir, const std::string& name) {
  const std::string path = dir / name;
  testsupport::write_file(path, legacy_storage_image());
  return path;
}

#ifndef _WIN32
// How many descriptors of this process are open on the file.
inline int open_descriptors_of(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return -1;
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::string(target) == resolved) ++count;
  }
  closedir(dir);
  return count;
}
#endif

// A storage as the restore side sees it, counting its closes; a close may be made to fail.
class recording_stg_t : public stglib::shared::IRestoreStg {
 public:
  explicit recording_stg_t(std::string name = std::string()) : m_name(std::move(name)) {}

  std::shared_ptr<stglib::shared::IFileLayer> TryGetFileLayer(const std::string&, const std::string&) override {
    return nullptr;
  }
  stglib::shared::SStgStat GetStat() override { return {}; }
  std::uint32_t GetStdBlockSize() const override { return 1048576; }
  std::uint32_t GetClusterAlign() const override { return 0; }
  void Close() override {
    ++closes;
    if (failClose) throw exc::runtime_exc_t("close of " + m_name + " failed");
  }
  bool NeedsClose() const override { return true; }
  std::shared_ptr<stglib::shared::IStgPartitionLayer> GetStgPartitions() override { return layer; }
  void EnumKeySets(std::vector<std::shared_ptr<crypto::CKeySet>>&) override {}
  stglib::CStgPath GetPath() const override { return stglib::CStgPath(m_name); }

  int closes = 0;
  bool failClose = false;
  // Empty: the storage reads no partition layer, as a legacy one.
  std::shared_ptr<stglib::shared::IStgPartitionLayer> layer;

 private:
  std::string m_name;
};

}  // namespace stgregtest
