// SPDX-License-Identifier: GPL-3.0-or-later
// Opens storages of the current format from arbitrary bytes: the first byte
// chooses what is read. Bit 0 clear: the input is a format page, parsed.
// Bit 0 set: the input is the start of a storage file (format page, then
// the two snapshot slots, zero behind the input) and the metastore loads
// it, with delayed loading when bit 1 is set. A failure must be one of the
// program's exceptions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/metastore.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using namespace stglib::tstg;

// A storage file over the bytes; reads past the end fail as short reads do.
class fuzz_stg_file_t : public stglib::shared::IStgFile {
 public:
  explicit fuzz_stg_file_t(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    if (offset > m_bytes.size() || m_bytes.size() - offset < size) throw exc::runtime_exc_t("short read");
    if (size != 0) std::memcpy(buffer, m_bytes.data() + offset, size);
  }
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>&) override {
    Read(offset, buffer, size);
  }
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t&, std::uint64_t&) override { return nullptr; }
  std::uint64_t GetFileSize() override { return m_bytes.size(); }
  void Write(std::uint64_t, const void*, std::uint64_t) override { throw exc::runtime_exc_t("read only"); }
  void DuplicateExtent(std::uint64_t, const std::shared_ptr<io::stg::IStgDataSource>&, std::uint64_t,
                       std::uint64_t) override {
    throw exc::runtime_exc_t("read only");
  }
  void Flush() override {}
  std::string GetPathText() override { return "/fuzz/meta.ksf"; }
  stglib::CStgPath GetStgPath() override { return stglib::CStgPath(GetPathText()); }
  void Truncate(std::uint64_t) override {}
  std::uint32_t GetStgVersion() override { return 12; }
  bool IsMetaVerificationDisabled() override { return false; }
  bool AllowsFreeBlockReuse() override { return false; }
  bool IsWholeBankWriteRequired() override { return true; }
  bool IsBlockCloningAvailable() override { return false; }

 private:
  std::vector<std::uint8_t> m_bytes;
};

// Both slots of the largest slot format behind the page.
constexpr std::size_t kImageSize = 4096 + 2 * 524288;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  fuzzsupport::use_storage_library();
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  try {
    if ((control & 1) == 0) {
      bytes.resize(kStgFormatPageSize, 0);
      CStgFormat::Parse(bytes.data(), bytes.size());
      return 0;
    }
    if (bytes.size() < kImageSize) bytes.resize(kImageSize, 0);
    auto file = std::make_shared<fuzz_stg_file_t>(std::move(bytes));
    CAllocPos pos;
    const auto format = CStgFormat::Create(*CStgFormatRW::Open(file, pos));
    const auto meta = CMetaStore::Load(format, file, pos, (control & 2) != 0);
    meta->GetRuntimeStore()->GetMetaRoots()->GetEof();
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
