// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "core/exc/exceptions.h"
#include "tests/StgLib/fixture_answers.h"
#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"
#include "tests/support/exception_text.h"

// Storages for the tests of the storage internals: files in memory that
// record what was asked of them, and bytes written by the layout-driven
// fixture builder (tests/fixtures/stg_image_builder.py).
namespace stginttest {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

using memstg::fault_stg_file_t;

// The lines of the program exception `f` throws, trace lines marked "tr:".
inline std::vector<std::string> lines_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const exc::exc_base_t& e) {
    std::vector<std::string> lines;
    for (const auto& line : e.get_lines()) lines.push_back((line.trace ? "tr:" : "") + line.text);
    return lines;
  }
  return {testsupport::kNoException};
}

inline std::shared_ptr<fault_stg_file_t> file_of(const std::string& bytes) {
  auto file = std::make_shared<fault_stg_file_t>();
  file->bytes.assign(bytes.begin(), bytes.end());
  return file;
}

inline std::shared_ptr<stglib::shared::IStgPartitionLayer> layer_of(
    const std::shared_ptr<stglib::shared::IStgFile>& file) {
  return std::make_shared<stglib::shared::CNormalStgPartitionLayer>(file, nullptr);
}

// The builder's storage of one folder "folder" holding the internal FIB
// "DISK.img" of three 64 KiB blocks (the last one shorter).
inline std::string image_spec(const std::string& mode, int initialized = 1) {
  return R"({"mode":")" + mode + R"(","version":12,"initialized":)" + std::to_string(initialized) +
         R"(,"block_size":65536,"cluster_align":3,"folder":"folder","file":"DISK.img",)"
         R"("blocks":[{"codec":"raw","size":65536},{"codec":"lz4","size":65536},{"codec":"zlib","size":40000}]})";
}

inline const std::string& fixture_image() {
  static const std::string image = stgtest::python_fixture("stg_image_builder.py", image_spec("image"));
  return image;
}

inline const std::string& uninitialized_image() {
  static const std::string image = stgtest::python_fixture("stg_image_builder.py", image_spec("image", 0));
  return image;
}

inline const std::string& fixture_plain() {
  static const std::string plain = stgtest::python_fixture("stg_image_builder.py", image_spec("plain"));
  return plain;
}

// The builder's format page.
inline std::string format_page(std::uint32_t version, std::uint32_t blockSize, std::uint8_t clusterAlign,
                               const std::string& externalId = std::string(), int initialized = 1) {
  std::string spec = R"({"mode":"format_page","initialized":)" + std::to_string(initialized) + R"(,"version":)" +
                     std::to_string(version) + R"(,"block_size":)" + std::to_string(blockSize) +
                     R"(,"cluster_align":)" + std::to_string(clusterAlign);
  if (!externalId.empty()) spec += R"(,"external_id":")" + externalId + R"(")";
  return stgtest::python_fixture("stg_image_builder.py", spec + "}");
}

inline std::string first_page(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(),
                     bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(4096, bytes.size())));
}

// A new, empty storage in memory.
struct created_t {
  explicit created_t(std::uint64_t blockSize = kMiB, std::uint8_t align = 3)
      : file(std::make_shared<fault_stg_file_t>()), layer(layer_of(file)) {
    internals = stglib::tstg::CStgInternal::Create(layer, nullptr, nullptr, blockSize, align, nullptr);
  }

  std::shared_ptr<fault_stg_file_t> file;
  std::shared_ptr<stglib::shared::IStgPartitionLayer> layer;
  std::shared_ptr<stglib::tstg::CStgInternal> internals;
};

}  // namespace stginttest
