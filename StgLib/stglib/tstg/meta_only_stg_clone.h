// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace stglib::tstg {

class CStgInternal;
class ICopyProgressFactory;
class IItemsVisitor;
class IStg;

// A new storage holding a copy of another storage's metadata, made by the clone entry point. It
// serves one of two jobs, each ending with a commit of the new storage: the compaction copies the
// data blocks the items still use from the source, or the conversion turns it into an index
// storage. Holds the new storage's internals until released; one thread at a time.
class IMetaOnlyStgClone {
 public:
  virtual ~IMetaOnlyStgClone() = default;
  // copyItems: the delayed-load flag of the source block reads; noCommitPerItem: no commit after
  // each item, only the final "Storage compact finished".
  virtual void CopyCompactedBlockStore(const std::shared_ptr<IStg>& source,
                                       const std::shared_ptr<ICopyProgressFactory>& progress, bool copyItems,
                                       bool noCommitPerItem) = 0;
  // Items keep their block lists as index entries, the blocks store metadata is emptied, the
  // metadata carries `metaVersion` and the metadata key set is no longer active.
  virtual void ConvertToIndex(std::uint64_t metaVersion) = 0;
};

class CMetaOnlyStgClone final : public IMetaOnlyStgClone {
 public:
  explicit CMetaOnlyStgClone(std::shared_ptr<CStgInternal> internals);
  ~CMetaOnlyStgClone() override;

  void CopyCompactedBlockStore(const std::shared_ptr<IStg>& source,
                               const std::shared_ptr<ICopyProgressFactory>& progress, bool copyItems,
                               bool noCommitPerItem) override;
  void ConvertToIndex(std::uint64_t metaVersion) override;

  const std::shared_ptr<CStgInternal>& GetInternals() const { return m_internals; }

 private:
  const std::shared_ptr<CStgInternal> m_internals;
};

// The compaction both the storage object and the clone run: `walkItems` hands the visitor every
// item of the receiving storage (whose internals these are), from the root folder. Then the
// free-blocks index is rebuilt and "Storage compact finished" committed. Every failure under
// "Failed to copy compacted block store."; what was committed before stays.
void CopyCompactedBlocks(const std::shared_ptr<IStg>& source, const std::shared_ptr<CStgInternal>& internals,
                         const std::shared_ptr<ICopyProgressFactory>& progress, bool copyItems, bool noCommitPerItem,
                         const std::function<void(const std::shared_ptr<IItemsVisitor>&)>& walkItems);

}  // namespace stglib::tstg
