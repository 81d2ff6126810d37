// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "StgLib/stglib/obj_stg/impl/obj_stg_impl.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/stg_path.h"
#include "io/fast_buffer.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/support/temp_dir.h"

// Object storages in a temporary storage file, and updates made of lambdas.
namespace objstgtest {

using stglib::obj_stg::IObjStg;
using stglib::obj_stg::IObjStgUpdate;
using stglib::obj_stg::IObjStgUpdater;
using stglib::obj_stg::SObjPath;
using stglib::obj_stg::impl::CObjStg;

// Create passes this as the block size, and the tests derive their block counts from it: kBlock +
// 1 bytes make two blocks.
inline constexpr std::uint64_t kBlock = 262144;

class fn_update_t : public IObjStgUpdate {
 public:
  explicit fn_update_t(std::function<void(IObjStgUpdater&)> apply) : m_apply(std::move(apply)) {}
  // Runs the stored function on the updater it is given. Tests capture locals by reference, so
  // those have to live until the Update call has returned.
  void Apply(IObjStgUpdater& updater) override { m_apply(updater); }

 private:
  std::function<void(IObjStgUpdater&)> m_apply;
};

inline std::shared_ptr<IObjStgUpdate> update(std::function<void(IObjStgUpdater&)> apply) {
  return std::make_shared<fn_update_t>(std::move(apply));
}

// The same size and seed give the same bytes on every platform, as the standard fixes this
// generator's output. Each byte takes the low 8 bits of one draw, so a shorter string is a prefix
// of a longer one with the same seed.
inline std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

inline std::shared_ptr<buffers::IDataBuffer> buffer_of(const std::string& bytes) {
  return std::make_shared<buffers::CFastBuffer>(bytes.data(), bytes.size());
}

inline std::string text_of(const buffers::IDataBuffer& buffer) {
  // The size is passed along, so zero bytes in the content do not cut the text short.
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

// A storage file in a fresh temporary folder; each layer opens the file anew.
class obj_stg_test_t : public stgtest::fresh_context_test_t {
 protected:
  std::shared_ptr<stglib::shared::IStgPartitionLayer> Layer() {
    return std::make_shared<stglib::shared::CNormalStgPartitionLayer>(
        std::make_shared<stglib::shared::CHtStgFile>(stglib::CStgPath(m_path),
                                                     stglib::shared::hostio::OpenReadWrite(m_path)),
        nullptr);
  }
  std::shared_ptr<IObjStg> Create() {
    // Empties the file first: a second call within a test discards what was stored before.
    testsupport::write_file(m_path, "");
    return CObjStg::Create(Layer(), kBlock, 3);
  }
  // Leaves the content of the file as it is, so a test sees what earlier storages committed.
  std::shared_ptr<IObjStg> Reopen() { return CObjStg::Open(Layer(), true); }
  const std::string& Path() const { return m_path; }

 private:
  testsupport::temp_dir_t m_dir;
  // Built from m_dir, which has to stay declared above it because members are initialised in the
  // order of their declaration.
  std::string m_path = m_dir / "objects.ksf";
};

}  // namespace objstgtest
