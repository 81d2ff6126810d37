// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/legacy_export_target.h"

#include <utility>

#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_content_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/internal/meta/store/stg_eof.h"
#include "core/exc/exceptions.h"
#include "io/block/zero_block_digest.h"

namespace stglib::tstg {

namespace {

// Holds the record: the content lives inside it.
template <typename Record>
class export_content_t final : public ILegacyExportContent {
 public:
  explicit export_content_t(std::shared_ptr<Record> record) : m_record(std::move(record)) {}

  // Nothing calls FinishUpdate on destruction, so a caller that stops midway leaves the content in
  // the state its last call gave it.
  void BeginUpdate() override { Content().SetUpdateInProgress(); }
  void AppendSparseBlock(std::uint64_t index, std::uint32_t length, const std::vector<std::uint8_t>& digest) override {
    Content().AppendBlock(index, length, SDigestBytes(digest));
  }
  void AppendStoredBlock(std::uint64_t index, std::uint32_t length, const std::vector<std::uint8_t>& digest,
                         std::uint64_t storageBlockId) override {
    // This overload ties the entry to a storage block; the sparse append above uses the one that
    // takes no block id.
    Content().AppendBlock(index, length, SDigestBytes(digest), storageBlockId, nullptr);
  }
  void FinishUpdate() override { Content().FinishUpdate(); }

 private:
  // Looked up through the record on each call, so no reference into the record is stored and the
  // shared pointer alone keeps the content alive.
  CFibContentMeta& Content() { return m_record->GetFibContentMeta(); }

  std::shared_ptr<Record> m_record;
};

// Unlike the FIB content, a patch has no begin and finish steps here: each call goes straight to
// the patch record, which this object shares.
class export_patch_t final : public ILegacyExportPatch {
 public:
  explicit export_patch_t(std::shared_ptr<CPatchMeta> patch) : m_patch(std::move(patch)) {}

  void SetSparseBlock(std::uint64_t index, std::uint32_t length, const std::vector<std::uint8_t>& digest) override {
    m_patch->SetSparseBlock(index, length, SDigestBytes(digest));
  }
  void SetStoredBlock(std::uint64_t index, std::uint32_t length, const std::vector<std::uint8_t>& digest,
                      std::uint64_t storageBlockId) override {
    m_patch->SetDataBlock(index, length, SDigestBytes(digest), storageBlockId, nullptr);
  }

 private:
  std::shared_ptr<CPatchMeta> m_patch;
};

// Creates records in one metadata folder and wraps each in its adapter. Internal and external FIBs
// share one template because both records give access to a CFibContentMeta; patches have an
// adapter of their own.
class export_folder_t final : public ILegacyExportFolder {
 public:
  explicit export_folder_t(std::shared_ptr<CFolderMeta> folder) : m_folder(std::move(folder)) {}

  std::shared_ptr<ILegacyExportContent> CreateIntFib(const std::string& name) override {
    // The call needs this flag, but its value is not passed on, so the caller learns nothing from
    // it about the record it gets.
    bool opened = false;
    return std::make_shared<export_content_t<CIntFibMeta>>(m_folder->CreateIntFib(name, nullptr, opened));
  }
  std::shared_ptr<ILegacyExportContent> CreateExtFib(const std::string& name, const shared::CExtFibIdentity& identity,
                                                     std::int8_t state) override {
    const std::shared_ptr<CExtFibMeta> record = m_folder->CreateExtFib(name, identity);
    // The state is set before the record is wrapped, since the returned content interface has no
    // way to set it later.
    record->SetState(state);
    return std::make_shared<export_content_t<CExtFibMeta>>(record);
  }
  std::shared_ptr<ILegacyExportPatch> CreatePatch(const std::string& name, std::uint64_t patchedSize) override {
    bool opened = false;
    return std::make_shared<export_patch_t>(m_folder->CreatePatch(name, patchedSize, opened));
  }

 private:
  std::shared_ptr<CFolderMeta> m_folder;
};

// Each operation goes from the one CMeta held here to the part it concerns: format, folder tree,
// blocks store or end-of-file record. Flush is the only method here that asks for a commit, so a
// caller has to end its changes with it.
class export_target_t final : public ILegacyExportTarget {
 public:
  explicit export_target_t(std::shared_ptr<CMeta> meta) : m_meta(std::move(meta)) {}

  std::uint64_t GetStdBlockSize() const override {
    return static_cast<std::uint64_t>(m_meta->GetStgFormat()->GetStdBlockSize());
  }
  bool IsZeroBlock(std::uint64_t length, const std::vector<std::uint8_t>& digest) const override {
    // The digest of a run of zeros depends on its length, so both are needed for the comparison.
    return m_meta->GetStgFormat()->GetZeroBlockDigest().IsZeroBlockDigest(length, digest.data(), digest.size());
  }

  std::shared_ptr<ILegacyExportFolder> CreateFolder(const std::vector<std::string>& path) override {
    return std::make_shared<export_folder_t>(CDir::CreateFolder(m_meta->GetDir()->GetRoot(), path));
  }

  bool FindDedupBlock(const std::vector<std::uint8_t>& digest, std::uint64_t& blockId) override {
    // The block id is meant to be read only when this returns true.
    return Blocks().GetDedupIndex().Resolve(digest, blockId);
  }
  void AddDedupBlock(const std::vector<std::uint8_t>& digest, std::uint64_t blockId) override {
    // Takes the id that AppendBlock returned, so the descriptor has to be appended first.
    Blocks().GetDedupIndex().Insert(digest, blockId);
  }
  SLegacyExportBlock GetBlock(std::uint64_t blockId) override {
    const CAccessor4StgBlockDescriptor descriptor = Blocks().OpenDescriptor(blockId);
    // Digest and offset go into a struct of their own, so the result stays usable after the local
    // accessor is gone.
    return SLegacyExportBlock{descriptor.Get().GetDigest(), descriptor.Get().offset};
  }
  std::uint64_t AppendBlock(bool dedup, std::uint32_t usage, std::uint64_t offset, std::uint32_t allocSize,
                            const std::vector<std::uint8_t>& digest) override {
    return Blocks().AppendLegacyDescriptor(dedup, usage, offset, allocSize, SDigestBytes(digest));
  }
  std::uint64_t AppendPatchBlock(std::uint64_t offset, const std::vector<std::uint8_t>& digest) override {
    // The shorter overload takes neither usage, allocation size nor de-duplication flag, unlike
    // the one AppendBlock calls.
    return Blocks().AppendLegacyDescriptor(offset, SDigestBytes(digest));
  }
  void AppendFreeBlock(std::uint64_t offset, std::uint32_t allocSize) override {
    CBlocksStoreMeta& blocks = Blocks();
    // The descriptor comes first because the free blocks index is keyed to its new id; both get
    // the same allocation size.
    const std::uint64_t blockId = blocks.AppendReusableDescriptor(offset, allocSize);
    blocks.GetFreeBlocksIndex().Push(blockId, allocSize);
  }

  void Flush(const std::string& reason) override { m_meta->Flush(true, reason); }
  void SetEof(std::uint64_t size) override { m_meta->CreateStgEof()->Set(size); }

 private:
  // Dereferenced without a check, so the metadata must have its blocks store before the first
  // block call.
  CBlocksStoreMeta& Blocks() { return *m_meta->GetBlocksStoreMeta(); }

  std::shared_ptr<CMeta> m_meta;
};

}  // namespace

std::shared_ptr<ILegacyExportTarget> MakeLegacyExportTarget(std::shared_ptr<CMeta> meta) {
  return std::make_shared<export_target_t>(std::move(meta));
}

void LoadStgMetaOf(const std::shared_ptr<shared::IStgFile>& file) {
  // The same position object passes through Open and then into Load, so the page has to be opened
  // first.
  CAllocPos pos;
  const std::shared_ptr<CStgFormatRW> page = CStgFormatRW::Open(file, pos);
  // Checked before the format is built from the page, so an unwritten page ends with this message
  // and not with some later load error.
  if (!page->IsInitialized()) throw exc::runtime_exc_t("The format page of the storage is not initialized.");
  // The call is made for its failures alone: nothing loaded is handed to the caller, and returning
  // normally is the sign of success.
  CMeta::Load(CStgFormat::Create(*page), file, pos);
}

}  // namespace stglib::tstg
