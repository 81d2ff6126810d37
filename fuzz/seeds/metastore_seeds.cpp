// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the metastore target: format pages of every written version and
// storage images made by the program's own writers (a format page, a
// committed metastore), cut after their last non-zero byte.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_blob.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/metastore.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/exc/exceptions.h"
#include "fuzz/seeds/seed_registry.h"

namespace fuzzseeds {
namespace {

using namespace stglib::tstg;

class seed_stg_file_t : public stglib::shared::IStgFile {
 public:
  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    if (offset + size > bytes.size()) throw exc::runtime_exc_t("short read");
    std::memcpy(buffer, bytes.data() + offset, size);
  }
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>&) override {
    Read(offset, buffer, size);
  }
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t&, std::uint64_t&) override { return nullptr; }
  std::uint64_t GetFileSize() override { return bytes.size(); }
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override {
    if (offset + size > bytes.size()) bytes.resize(offset + size);
    std::memcpy(bytes.data() + offset, buffer, size);
  }
  void DuplicateExtent(std::uint64_t, const std::shared_ptr<io::stg::IStgDataSource>&, std::uint64_t,
                       std::uint64_t) override {}
  void Flush() override {}
  std::string GetPathText() override { return "/seeds/meta.ksf"; }
  stglib::CStgPath GetStgPath() override { return stglib::CStgPath(GetPathText()); }
  void Truncate(std::uint64_t) override {}
  std::uint32_t GetStgVersion() override { return 12; }
  bool IsMetaVerificationDisabled() override { return false; }
  bool AllowsFreeBlockReuse() override { return false; }
  bool IsWholeBankWriteRequired() override { return true; }
  bool IsBlockCloningAvailable() override { return false; }

  std::vector<std::uint8_t> bytes;
};

// The image up to its last non-zero byte, at most through both slots.
std::string trimmed(const std::vector<std::uint8_t>& bytes, std::size_t limit) {
  std::size_t end = std::min(bytes.size(), limit);
  while (end > 0 && bytes[end - 1] == 0) --end;
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

std::string format_page(std::uint32_t version, const util::guid_t& id) {
  auto file = std::make_shared<seed_stg_file_t>();
  CAllocPos pos;
  CStgFormatRW::Format(file, pos, true, "md5", 1048576, 3, version, id);
  return std::string(file->bytes.begin(), file->bytes.end());
}

// A version 12 storage with one committed blob; the banks lie behind the
// slots and are cut away, so only a delayed load opens it.
std::string committed_image(std::uint32_t version) {
  auto file = std::make_shared<seed_stg_file_t>();
  CAllocPos pos;
  const auto format =
      CStgFormat::Create(*CStgFormatRW::Format(file, pos, true, "md5", 1048576, 0, version, util::guid_t()));
  const auto meta = CMetaStore::Format(format, file, pos);
  const auto store = meta->GetRuntimeStore();
  const std::uint64_t root = CMetaBlobRW::CreateBlob(store->GetPagesAllocator());
  const std::string text = "seed blob";
  CMetaBlobRW(root, store->GetPagesAllocator()).Write(text.data(), text.size());
  store->GetMetaRoots()->GetRootFolderHdrRec()->rootFolderPage = root;
  meta->Commit(false, "seed", nullptr);
  return trimmed(file->bytes, 4096 + 2 * 524288);
}

void metastore_seeds(const seeds_t& seeds) {
  seeds.add("page_v12", 0, format_page(12, util::guid_t()));
  seeds.add("page_v7", 0, format_page(7, util::guid_t()));
  seeds.add("page_v10_external", 0, format_page(10, util::guid_t("{00112233-4455-6677-8899-aabbccddeeff}")));
  // Each image holds both slot headers, some 530 KB: two are enough.
  seeds.add("image_v12_delayed", 3, committed_image(12));
  seeds.add("image_v9", 1, committed_image(9));
}

const registration_t registration{{"metastore_fuzz", metastore_seeds}};

}  // namespace
}  // namespace fuzzseeds
