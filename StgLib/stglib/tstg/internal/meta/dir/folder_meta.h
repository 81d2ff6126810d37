// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "StgLib/stglib/tstg/internal/meta/dir/dir_elem_meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_vec.h"

namespace stglib::shared {
class CExtFibIdentity;
class CFibSrcRestoreInfo;
}  // namespace stglib::shared

namespace stglib::tstg {

class CDirItemAccessor;
class CDirLocksMap;
class CDumpIndent;
class CExtFibMeta;
class CIncrementMeta;
class CIntFibMeta;
class CPagesAllocator;
class CPatchMeta;
class CStgCheckContext;
class CStgFormat;
class IFolderHdr;
struct SDirItemRec;

// One entry of a folder listing. size: 0 for a folder, the FIB size of a
// FIB, the held data size of a patch or an increment, 0 for an unknown kind.
struct SFolderItemInfo {
  std::int32_t type = 0;
  std::string name;
  std::uint64_t size = 0;
};

// The storage metrics: the metadata partition fills the first four, the
// directory adds the item counts.
struct SStgMetrics {
  std::uint64_t storageSize = 0;
  std::uint64_t dedupBlocksNumber = 0;
  std::uint64_t expectedExtStoreSize = 0;
  std::uint64_t stdBlockSize = 0;
  std::uint64_t extFibCount = 0;
  std::uint64_t extSummaryDataSize = 0;
  std::uint64_t intFibCount = 0;
  std::uint64_t patchCount = 0;
  std::uint64_t incrementCount = 0;
  std::uint64_t intSummaryDataSize = 0;
  std::uint64_t intBlocksNumber = 0;
};

// How deep folders may nest below the folder a walk starts from. A folder's item count lives in its
// record in its parent, so reaching an item costs one nested read per level above it: a storage
// crafted to nest folders a million deep would overflow the stack with any walk. The writers of
// these storages nest a few levels.
inline constexpr std::uint64_t kMaxFolderDepth = 256;

// The folders a walk of the directory tree stands in, from where it started, and every folder it
// has entered. A damaged record may name the items of an enclosing folder as its own: the folder
// then holds itself, and a walk that descends into it would never end. Records that name one items
// vector at each level would make a walk of 40 levels visit 2^40 folders. Every walk refuses both,
// and a nesting deeper than kMaxFolderDepth, with the same texts.
class CEnclosingFolders {
 public:
  explicit CEnclosingFolders(std::uint64_t startKey) : m_keys{startKey}, m_visited{{startKey, std::string()}} {}
  // `path` names the folder entered (a leading "/" is left out). "Storage directory nests folder
  // [%1] deeper than [%2] levels." past kMaxFolderDepth; "Storage directory is damaged: folder
  // [%1] holds the items of an enclosing folder (items page [%2])." when `key` is the key of an
  // enclosing folder; "Storage directory is damaged: folder [%1] holds the items of folder [%2]
  // (items page [%3])." when the walk entered another folder of that key before.
  void Enter(std::uint64_t key, const std::string& path);
  void Leave(std::uint64_t key) { m_keys.erase(key); }

 private:
  std::unordered_set<std::uint64_t> m_keys;
  // The path each entered folder was first reached by; a key stays here once entered.
  std::unordered_map<std::uint64_t, std::string> m_visited;
};

// The record of one folder: its items are 192-byte item records in a
// metadata vector (records 0 .. count - 1, new items at the end, a deleted
// item's later neighbours one place down). Names are compared without regard
// to ASCII letter case by a linear search; the first match wins. Folder
// records are not cached: every lookup builds a new one over a new item
// handle. Every opened item holds a lock in the directory's lock map, so it
// is neither deleted nor renamed while open. No lock of its own.
class CFolderMeta final : public IDirElemMeta {
 public:
  CFolderMeta(std::shared_ptr<IFolderHdr> header, std::shared_ptr<CDirLocksMap> locks,
              std::shared_ptr<CPagesAllocator> allocator, std::shared_ptr<const CStgFormat> format);
  ~CFolderMeta() override;

  std::string GetName() override;
  std::uint32_t GetType() override { return 1; }
  // The root folder's are an empty dictionary.
  std::shared_ptr<cnt::CPropsDictionary> GetProperties() override;
  // "Properties of the storage root cannot be updated." for the root.
  void SetProperties(const std::shared_ptr<cnt::CPropsDictionary>& properties) override;

  bool FindItemIndex(const std::string& name, std::uint64_t& index);
  // The record of the item's kind; empty when there is none.
  std::shared_ptr<IDirElemMeta> FindItem(const std::string& name);
  std::shared_ptr<CFolderMeta> GetSubfolder(const std::string& name);
  std::shared_ptr<CFolderMeta> CreateSubfolder(const std::string& name);
  std::shared_ptr<CIntFibMeta> CreateIntFib(const std::string& name,
                                            const std::shared_ptr<shared::CFibSrcRestoreInfo>& info, bool& opened);
  std::shared_ptr<CExtFibMeta> CreateExtFib(const std::string& name, const shared::CExtFibIdentity& path);
  std::shared_ptr<CExtFibMeta> OpenExtFib(const std::string& name);
  // originalFibSize: the size of the FIB the patch is made for.
  std::shared_ptr<CPatchMeta> CreatePatch(const std::string& name, std::uint64_t originalFibSize, bool& opened);
  std::shared_ptr<CIncrementMeta> CreateIncrement(const std::string& name, bool& opened);
  std::shared_ptr<CIncrementMeta> OpenIncrement(const std::string& name);
  std::shared_ptr<CIncrementMeta> CreateNewIncrement(const std::string& name, std::uint64_t fibSize,
                                                     const std::shared_ptr<cnt::CPropsDictionary>& properties);

  bool IsLocked(const std::string& name);
  // A missing item is a logged warning, not a failure.
  void DeleteItem(const std::string& name);
  void RenameItem(const std::string& name, const std::string& newName);
  void EnumItems(std::list<SFolderItemInfo>& items);
  // Counts the items `visible` admits (by name) and lists the names of the subfolders among them.
  void CollectMetrics(SStgMetrics& metrics, std::list<std::string>& subfolders,
                      const std::function<bool(const std::string&)>& visible);
  // The walks below descend into subfolders; each fails on a folder holding the items of an
  // enclosing one, as CEnclosingFolders says.
  void DumpHierarchy(const CDumpIndent& indent, std::ostream& out, std::uint64_t level);
  void DumpItems(const std::string& path, const CDumpIndent& indent, std::ostream& out);
  void CheckItems(CStgCheckContext& context, const std::string& path);
  void CheckExtFibs(CStgCheckContext& context, const std::string& path);

  // The root page of the items vector: the folder's key in the lock map.
  std::uint64_t GetFolderKey();
  std::uint64_t GetItemsCount();

 private:
  class CItemsVecsHdr;

  // One item a walk of the tree meets: a handle on it, its record, its path (the walk's start
  // path, "/" and the names down to it) and its depth (0 for the starting folder's items).
  struct SWalkedItem {
    std::shared_ptr<CDirItemAccessor> handle;
    std::shared_ptr<const SDirItemRec> record;
    std::string path;
    std::uint64_t depth = 0;
  };
  using walk_step_t = std::function<void(const SWalkedItem&)>;
  // Every item below this folder, depth first in stored order, without recursion (a crafted
  // storage may nest folders a million deep): `visit` gets each item; a subfolder's items follow
  // its record, and then `leave` gets the subfolder again.
  void WalkTree(const std::string& path, const walk_step_t& visit, const walk_step_t& leave);

  std::shared_ptr<CDirItemAccessor> MakeHandle(std::uint64_t index);
  std::shared_ptr<IDirElemMeta> MakeMeta(const std::shared_ptr<CDirItemAccessor>& item);
  std::shared_ptr<CFolderMeta> MakeFolderMeta(const std::shared_ptr<CDirItemAccessor>& item);
  std::shared_ptr<CDirItemAccessor> Append(const SDirItemRec& record);
  // The item of that name as a T when there is one (opened set), else a new record that fill
  // initialises, appended to the folder.
  template <typename T, typename Fill>
  std::shared_ptr<T> FindOrAppend(const std::string& name, bool& opened, Fill&& fill);
  void FreeItemPages(SDirItemRec& record);
  std::string ItemPath(const std::string& folderPath, const std::string& name) const;

  std::shared_ptr<IFolderHdr> m_header;
  std::shared_ptr<IMetaVec<SDirItemRec>> m_items;
  std::shared_ptr<CDirLocksMap> m_locks;
  std::shared_ptr<CPagesAllocator> m_allocator;
  std::shared_ptr<const CStgFormat> m_format;
};

}  // namespace stglib::tstg
