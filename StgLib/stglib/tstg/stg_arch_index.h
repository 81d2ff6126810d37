// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/stg_factory.h"

namespace crypto {
class CKeySet;
class CKeySetCollection;
class CKeySetId;
}  // namespace crypto

namespace stglib {
class CStgPath;
}

namespace stglib::tstg {

class CDataBlockStatAccessor;
class CStgInternal;
class IItemsVisitor;
class IStg;

// An archiving index: an index storage made from a data storage, holding a copy of the source's
// folders and items with their block lists turned into index entries, no data blocks, and the
// source's metadata version. The object works over the internals of an opened index: item walk,
// commit, key sets and block statistics. No lock of its own; the crypto store and the metadata
// serialise their changes.
class CTStgArchIndex {
 public:
  // Writes a new index for the source at the path through the path's storage factory; an
  // existing file there is replaced. Failures under "Failed to create index '%1' by storage.".
  static void Create(const CStgPath& indexPath, const std::shared_ptr<IStg>& source);
  // Opens an existing index through the path's storage factory; the flag is the factory's.
  static std::shared_ptr<CTStgArchIndex> Open(const CStgPath& indexPath, bool openFlag);
  static std::shared_ptr<CTStgArchIndex> Open(const std::string& indexPath, bool openFlag);

  // Keeps the metadata version the index was opened with for every later commit.
  explicit CTStgArchIndex(std::shared_ptr<CStgInternal> internals);
  ~CTStgArchIndex();
  CTStgArchIndex(const CTStgArchIndex&) = delete;
  CTStgArchIndex& operator=(const CTStgArchIndex&) = delete;

  // Every item from the root folder.
  void VisitItems(const std::shared_ptr<IItemsVisitor>& visitor);
  // A logged commit of the index's metadata.
  void Commit(const std::string& reason);
  // Each key set of the collection, in order, into the crypto store; no commit.
  void AppendKeySets(const crypto::CKeySetCollection& keySets);
  key_sets_t EnumKeySets();
  // The first key set of that id; an empty id is the null id. Empty when there is none.
  std::shared_ptr<crypto::CKeySet> FindKeySet(const std::shared_ptr<crypto::CKeySetId>& id);
  // "Keyset %1 was not found." when there is none.
  std::shared_ptr<crypto::CKeySet> GetKeySet(const std::shared_ptr<crypto::CKeySetId>& id);
  // The id of the first "storage" key set; empty for an index without key sets, "No storage
  // keyset was found." for one whose key sets are all of other roles.
  std::shared_ptr<crypto::CKeySetId> GetStorageKeySetId();
  // The "archive" key sets, in record order; an empty collection when there is none.
  std::shared_ptr<crypto::CKeySetCollection> GetArchiveKeySets();
  std::shared_ptr<CDataBlockStatAccessor> GetDataBlockStatAccessor();

  const std::shared_ptr<CStgInternal>& GetInternals() const { return m_internals; }

 private:
  const std::shared_ptr<CStgInternal> m_internals;
};

}  // namespace stglib::tstg
