// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir_locks_map.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_hdr.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/records/stg_check_context.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/dir_elem_meta_base.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/dir_item_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/str_helpers.h"
#include "io/cnt/props_dictionary.h"
#include "logging/channels.h"

namespace stglib::tstg {

namespace {

// Implements one folder of the storage directory: name lookup, creation, opening, deletion and
// renaming of its items, plus tree walks for dumps and checks. An item is found by name as an
// index into the items vector, wrapped in a handle that locks it, and then given the metadata
// class of its record's kind. StepByKind does that choice by kind for single items, listings and
// walks. Subfolders are built over a handle to their record and share the lock map, allocator and
// format of this folder. Creation fills a record completely before appending it; deletion checks
// the lock, frees pages, erases the record and then renumbers locks.
const char* const kAnotherType = "There is an folder item with the specified name and another type.";

// The vector version comes from here when a folder's items vector is opened, allocated and freed,
// so the three agree on the record layout.
shared::stg_version_t FolderFormatVersion(const CStgFormat& format) { return format.GetVersion(); }

// The item must not be null: the cast of an empty pointer is also empty, so a missing item would
// be reported as one of another type. Callers test for null first.
template <class T>
std::shared_ptr<T> ExpectKind(const std::shared_ptr<IDirElemMeta>& item) {
  auto typed = std::dynamic_pointer_cast<T>(item);
  if (!typed) throw exc::runtime_exc_t(kAnotherType);
  return typed;
}

// The flush hands each finished line to the stream's target, so a dump that ends in an exception
// keeps the lines written before it.
void DumpLineEnd(std::ostream& out) { out << "\n" << std::flush; }

// What to do with an item of each kind. An empty step passes its kind over; `unknown` gets a kind
// this library does not know, with that kind.
template <class Item>
struct SKindSteps {
  // Defaulted so a walk names only the steps it needs.
  std::function<void(Item)> folder = {};
  std::function<void(Item)> extFib = {};
  std::function<void(Item)> intFib = {};
  std::function<void(Item)> patch = {};
  std::function<void(Item)> increment = {};
  // Takes the raw kind as well, since an unknown kind has no step of its own that would tell the
  // callee what it met.
  std::function<void(Item, std::uint32_t)> unknown = {};
};

// Hands the item to the step of its kind.
template <class Item>
void StepByKind(std::uint32_t kind, Item item, const SKindSteps<Item>& steps) {
  // Points at the chosen step instead of copying it, which would copy the std::function and its
  // captures for each item.
  const std::function<void(Item)>* step = nullptr;
  switch (kind) {
    case kDirItemFolder:
      step = &steps.folder;
      break;
    case kDirItemExtFib:
      step = &steps.extFib;
      break;
    case kDirItemIntFib:
      step = &steps.intFib;
      break;
    case kDirItemPatch:
      step = &steps.patch;
      break;
    case kDirItemIncrement:
      step = &steps.increment;
      break;
    default:
      if (steps.unknown) steps.unknown(item, kind);
      // Returns here because no step was chosen, and the test below would dereference a null
      // pointer.
      return;
  }
  // Calling an empty std::function throws std::bad_function_call, so a step left out must be
  // tested for before the call.
  if (*step) (*step)(item);
}

using RecordSteps = SKindSteps<const SDirItemRec&>;

}  // namespace

// The folder header seen as the items vector's header.
class CFolderMeta::CItemsVecsHdr final : public IMetaVecHdr {
 public:
  // Shares ownership of the folder header, so the vector can read and write its size for as long
  // as it lives.
  explicit CItemsVecsHdr(std::shared_ptr<IFolderHdr> header) : m_header(std::move(header)) {}
  std::uint64_t GetRootPage() override { return m_header->GetItemsRootPage(); }
  std::uint64_t GetSize() override { return m_header->GetItemsCount(); }
  // A push or erase in the items vector reaches the folder's stored item count through this call;
  // the vector keeps no separate count in this adapter.
  void SetSize(std::uint64_t size) override { m_header->SetItemsCount(size); }

 private:
  std::shared_ptr<IFolderHdr> m_header;
};

CFolderMeta::CFolderMeta(std::shared_ptr<IFolderHdr> header, std::shared_ptr<CDirLocksMap> locks,
                         std::shared_ptr<CPagesAllocator> allocator, std::shared_ptr<const CStgFormat> format)
    : m_header(std::move(header)),
      m_locks(std::move(locks)),
      m_allocator(std::move(allocator)),
      m_format(std::move(format)) {
  // Built in the body and not in the initialiser list: m_items is declared before m_allocator and
  // m_format, so it would be initialised while those two are not yet set.
  m_items = CreateMetaVec<SDirItemRec>(std::make_shared<CItemsVecsHdr>(m_header), m_allocator,
                                       FolderFormatVersion(*m_format));
}

CFolderMeta::~CFolderMeta() = default;

std::string CFolderMeta::GetName() { return m_header->GetName(); }

// Only a folder with a record in a parent has an item accessor. For the root a fresh dictionary is
// made on each call, so changes to it are not stored anywhere.
std::shared_ptr<cnt::CPropsDictionary> CFolderMeta::GetProperties() {
  const std::shared_ptr<CDirItemAccessor> item = m_header->GetItemAccessor();
  if (!item) return std::make_shared<cnt::CPropsDictionary>();
  return CDirElemMetaBase(item, m_allocator).GetProperties();
}

// A folder's properties hang on its item record in the parent. The root has no such record, hence
// the refusal instead of a silent no-op.
void CFolderMeta::SetProperties(const std::shared_ptr<cnt::CPropsDictionary>& properties) {
  const std::shared_ptr<CDirItemAccessor> item = m_header->GetItemAccessor();
  if (!item) throw exc::runtime_exc_t("Properties of the storage root cannot be updated.");
  CDirElemMetaBase(item, m_allocator).SetProperties(properties);
}

// Since folder objects are not cached, two objects for the same folder must agree on its key in
// the lock map. The items root page comes from stored data and gives them that.
std::uint64_t CFolderMeta::GetFolderKey() { return m_items->GetRootPage(); }

std::uint64_t CFolderMeta::GetItemsCount() { return m_items->GetSize(); }

// On a miss `index` is left as it was, so it may be used only after a true result. The index is a
// position and goes stale once an earlier item is erased: after item 2 is deleted, the former item
// 5 is item 4. Takes no lock on the item.
bool CFolderMeta::FindItemIndex(const std::string& name, std::uint64_t& index) {
  const std::uint64_t count = m_items->GetSize();
  for (std::uint64_t i = 0; i < count; ++i) {
    if (util::str_is_equal_no_case(m_items->GetRecordRO(i)->GetName(), name)) {
      index = i;
      return true;
    }
  }
  return false;
}

// The accessor gets the lock map as well as the vector, because it holds the item's lock while it
// lives. Code that asks whether an item is locked must therefore not make a handle first.
std::shared_ptr<CDirItemAccessor> CFolderMeta::MakeHandle(std::uint64_t index) {
  return std::make_shared<CDirItemAccessor>(index, m_locks, m_items);
}

// The subfolder's header works on the given handle, so the subfolder's record stays locked in this
// folder while the new object is in use.
std::shared_ptr<CFolderMeta> CFolderMeta::MakeFolderMeta(const std::shared_ptr<CDirItemAccessor>& item) {
  return std::make_shared<CFolderMeta>(std::make_shared<CSubFolderHdr>(item), m_locks, m_allocator, m_format);
}

// Does not return null: each known kind sets `meta`, and an unknown kind throws.
std::shared_ptr<IDirElemMeta> CFolderMeta::MakeMeta(const std::shared_ptr<CDirItemAccessor>& item) {
  std::shared_ptr<IDirElemMeta> meta;
  StepByKind<const std::shared_ptr<CDirItemAccessor>&>(
      item->GetItemRec()->GetKind(), item,
      {.folder = [&](const auto& handle) { meta = MakeFolderMeta(handle); },
       .extFib = [&](const auto& handle) { meta = std::make_shared<CExtFibMeta>(handle, m_allocator, m_format); },
       .intFib = [&](const auto& handle) { meta = std::make_shared<CIntFibMeta>(handle, m_allocator, m_format); },
       .patch = [&](const auto& handle) { meta = std::make_shared<CPatchMeta>(handle, m_allocator, m_format); },
       .increment = [&](const auto& handle) { meta = std::make_shared<CIncrementMeta>(handle, m_allocator, m_format); },
       .unknown = [](const auto&,
                     std::uint32_t kind) { throw exc::runtime_exc_t("Unknown type of the folder item [%1]", kind); }});
  return meta;
}

// Null means that no name matched, which lets callers choose between creating and failing. A
// record of unknown kind throws instead. The result holds a handle, so the item counts as locked
// until the result is released.
std::shared_ptr<IDirElemMeta> CFolderMeta::FindItem(const std::string& name) {
  try {
    std::uint64_t index = 0;
    if (!FindItemIndex(name, index)) return nullptr;
    return MakeMeta(MakeHandle(index));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to find item [%1]", name, e);
  }
}

// The index returned by PushBack becomes the handle's item id, so the new item is locked from the
// moment the caller gets it.
std::shared_ptr<CDirItemAccessor> CFolderMeta::Append(const SDirItemRec& record) {
  return MakeHandle(m_items->PushBack(record));
}

// T must be constructible from a handle, the allocator and the format. `fill` has to write the
// whole record, name included, because the name check is done on a separate scratch record.
template <typename T, typename Fill>
std::shared_ptr<T> CFolderMeta::FindOrAppend(const std::string& name, bool& opened, Fill&& fill) {
  // Cleared first so that a failure on the way leaves it false, not at the caller's old value.
  opened = false;
  const std::shared_ptr<IDirElemMeta> item = FindItem(name);
  if (item) {
    auto found = ExpectKind<T>(item);
    // Set only after the kind check, so an item of another type throws with `opened` still false.
    opened = true;
    return found;
  }
  SDirItemRec scratch{};
  scratch.SetName(name);  // refused before a page is allocated for it
  SDirItemRec record{};
  // Runs before Append: if it throws, no half-filled item has been added to the folder.
  fill(record);
  return std::make_shared<T>(Append(record), m_allocator, m_format);
}

// A missing subfolder gives null, while an item of that name and another kind is an error.
std::shared_ptr<CFolderMeta> CFolderMeta::GetSubfolder(const std::string& name) {
  try {
    const std::shared_ptr<IDirElemMeta> item = FindItem(name);
    if (!item) return nullptr;
    return ExpectKind<CFolderMeta>(item);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve subfolder [%1] of the folder [%2].", name, GetName(), e);
  }
}

// An existing folder of that name is returned as it is. FindOrAppend does not fit here, since a
// folder object is built from a header and the lock map and not from a handle, allocator and
// format.
std::shared_ptr<CFolderMeta> CFolderMeta::CreateSubfolder(const std::string& name) {
  try {
    const std::shared_ptr<IDirElemMeta> item = FindItem(name);
    if (item) return ExpectKind<CFolderMeta>(item);
    SDirItemRec scratch{};
    scratch.SetName(name);  // refused before a page is allocated for it
    SDirItemRec record{};
    // The items vector's root page is allocated before the record is appended, because the record
    // stores that page and the folder's lock key is read from it.
    record.InitFolder(name, AllocMetaVecRoot<SDirItemRec>(*m_allocator, FolderFormatVersion(*m_format)));
    return MakeFolderMeta(Append(record));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create subfolder [%1] of the folder [%2].", name, GetName(), e);
  }
}

// `info` is used only for a new item. When the name already belongs to an internal FIB, that one
// is returned with `opened` set and the fill step does not run.
std::shared_ptr<CIntFibMeta> CFolderMeta::CreateIntFib(const std::string& name,
                                                       const std::shared_ptr<shared::CFibSrcRestoreInfo>& info,
                                                       bool& opened) {
  try {
    return FindOrAppend<CIntFibMeta>(name, opened, [&](SDirItemRec& record) {
      CIntFibMeta::CreateRecord(record, name, info, m_allocator, m_format);
    });
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create internal FIB [%1] in the folder [%2].", name, GetName(), e);
  }
}

std::shared_ptr<CExtFibMeta> CFolderMeta::CreateExtFib(const std::string& name, const shared::CExtFibIdentity& path) {
  try {
    // The flag is needed by FindOrAppend but not passed on. An external FIB already present under
    // the name is returned without `path` being read.
    bool opened = false;
    return FindOrAppend<CExtFibMeta>(name, opened, [&](SDirItemRec& record) {
      CExtFibMeta::CreateRecord(record, name, path, m_allocator, m_format);
    });
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create external FIB [%1] in the folder [%2].", name, GetName(), e);
  }
}

// Unlike GetSubfolder, a missing item is an error here, so the result is not null.
std::shared_ptr<CExtFibMeta> CFolderMeta::OpenExtFib(const std::string& name) {
  try {
    const std::shared_ptr<IDirElemMeta> item = FindItem(name);
    if (!item) throw exc::runtime_exc_t("Cannot find external FIB [%1].", name);
    return ExpectKind<CExtFibMeta>(item);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open external FIB [%1] in the folder [%2].", name, GetName(), e);
  }
}

// `originalFibSize` goes into a new record only; for a patch that already exists it is ignored and
// `opened` tells the caller so.
std::shared_ptr<CPatchMeta> CFolderMeta::CreatePatch(const std::string& name, std::uint64_t originalFibSize,
                                                     bool& opened) {
  try {
    return FindOrAppend<CPatchMeta>(name, opened, [&](SDirItemRec& record) {
      CPatchMeta::CreateRecord(record, name, originalFibSize, m_allocator, m_format);
    });
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create record for the patch object [%1] in the folder [%2].", name, GetName(),
                            e);
  }
}

std::shared_ptr<CIncrementMeta> CFolderMeta::CreateIncrement(const std::string& name, bool& opened) {
  try {
    return FindOrAppend<CIncrementMeta>(
        name, opened, [&](SDirItemRec& record) { CIncrementMeta::CreateRecord(record, name, m_allocator, m_format); });
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create record for the increment object [%1] in the folder [%2].", name,
                            GetName(), e);
  }
}

std::shared_ptr<CIncrementMeta> CFolderMeta::OpenIncrement(const std::string& name) {
  try {
    const std::shared_ptr<IDirElemMeta> item = FindItem(name);
    if (!item) throw exc::runtime_exc_t("Increment [%1] was not found.", name);
    return ExpectKind<CIncrementMeta>(item);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open record for the increment object [%1] in the folder [%2].", name, GetName(),
                            e);
  }
}

// Does not reopen an existing increment, unlike CreateIncrement: a name already in use fails
// whatever the item's kind.
std::shared_ptr<CIncrementMeta> CFolderMeta::CreateNewIncrement(
    const std::string& name, std::uint64_t fibSize, const std::shared_ptr<cnt::CPropsDictionary>& properties) {
  try {
    const std::shared_ptr<IDirElemMeta> item = FindItem(name);
    if (item) {
      // Called only for its exception: an item of another kind gets the type message, and an
      // increment falls through to the 'already created' one.
      ExpectKind<CIncrementMeta>(item);
      throw exc::runtime_exc_t("Increment '%1' already created.", name);
    }
    SDirItemRec scratch{};
    scratch.SetName(name);
    SDirItemRec record{};
    CIncrementMeta::CreateRecord(record, name, m_allocator, m_format);
    // Set on the local record before Append, which is the step that puts the record into the
    // folder's vector.
    record.patch.fibLength = fibSize;
    const std::shared_ptr<CDirItemAccessor> handle = Append(record);
    // Properties are written through a handle, so this can only follow the append. A null
    // dictionary leaves the new item without this step.
    if (properties) CDirElemMetaBase(handle, m_allocator).SetProperties(properties);
    return std::make_shared<CIncrementMeta>(handle, m_allocator, m_format);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create new record for the increment object [%1] in the folder [%2].", name,
                            GetName(), e);
  }
}

// Works with the index and not with FindItem, whose result holds a lock itself and would make the
// answer always true. A missing item counts as not locked.
bool CFolderMeta::IsLocked(const std::string& name) {
  std::uint64_t index = 0;
  if (!FindItemIndex(name, index)) return false;
  return m_locks->IsLocked(GetFolderKey(), index);
}

// Needs a writable record, because freeing also clears page references in it. An unknown kind
// throws, and DeleteItem then stops before the record is erased.
void CFolderMeta::FreeItemPages(SDirItemRec& record) {
  StepByKind<SDirItemRec&>(
      record.GetKind(), record,
      {.folder =
           [&](SDirItemRec& folder) {
             // Properties first: a damaged properties chain then fails before the items are freed.
             CDirElemMetaBase::FreePropertiesPage(folder, m_allocator);
             FreeMetaVec<SDirItemRec>(folder.folder.itemsRootPage, *m_allocator, FolderFormatVersion(*m_format));
             // Drops the page numbers just freed, so that the record no longer refers to pages the
             // allocator may hand out again.
             folder.ResetPageRefs();
           },
       .extFib = [&](SDirItemRec& fib) { CExtFibMeta::FreeRecord(fib, m_allocator, m_format); },
       .intFib = [&](SDirItemRec& fib) { CIntFibMeta::FreeRecord(fib, m_allocator, m_format); },
       .patch = [&](SDirItemRec& patch) { CPatchMeta::FreeRecord(patch, m_allocator, m_format); },
       .increment = [&](SDirItemRec& increment) { CIncrementMeta::FreeRecord(increment, m_allocator, m_format); },
       .unknown =
           [](SDirItemRec& item, std::uint32_t kind) {
             throw exc::runtime_exc_t(
                 "Failed to free pages allocated for the directory item because item type is unexpected. Item: [%1]. "
                 "Type: [%2].",
                 item.GetName(), kind);
           }});
}

// The order matters. The lock test comes before anything is changed; pages are freed while the
// record that names them still exists; the locks are renumbered after the erase has moved later
// items. With items 0 to 4, deleting item 2 makes items 3 and 4 into 2 and 3, and open handles on
// them must follow.
void CFolderMeta::DeleteItem(const std::string& name) {
  std::uint64_t index = 0;
  if (!FindItemIndex(name, index)) {
    logging::channels::stg().warning("Failed to resolve name of the folder item to its ID. Item: [%1].", name);
    return;
  }
  if (m_locks->IsLocked(GetFolderKey(), index))
    throw exc::runtime_exc_t("Cannot delete the folder item because it it locked. Item: [%1].", name);
  FreeItemPages(*m_items->GetRecordRW(index));
  m_items->Erase(index);
  m_locks->OnItemErased(GetFolderKey(), index);
}

// Changes the name in the record in place, so the item keeps its index and the pages it refers to.
// A missing item is an error here, whereas DeleteItem only logs it.
void CFolderMeta::RenameItem(const std::string& name, const std::string& newName) {
  std::uint64_t index = 0;
  if (!FindItemIndex(name, index)) throw exc::runtime_exc_t("No item found. Item: [%1].", name);
  if (m_locks->IsLocked(GetFolderKey(), index))
    throw exc::runtime_exc_t("Cannot rename the folder item because it it locked. Item: [%1].", name);
  m_items->GetRecordRW(index)->SetName(newName);
}

void CFolderMeta::EnumItems(std::list<SFolderItemInfo>& items) {
  for (std::uint64_t i = 0; i < m_items->GetSize(); ++i) {
    const std::shared_ptr<const SDirItemRec> record = m_items->GetRecordRO(i);
    SFolderItemInfo info;
    info.type = static_cast<std::int32_t>(record->GetKind());
    info.name = record->GetName();
    // Stays 0 for folders and unknown kinds, since the steps below name neither of them.
    info.size = 0;
    const auto fibSize = [&](const SDirItemRec& fib) { info.size = fib.fib.fibSize; };
    const auto patchSize = [&](const SDirItemRec& patch) { info.size = patch.patch.totalSize; };
    StepByKind<const SDirItemRec&>(
        record->GetKind(), *record,
        RecordSteps{.extFib = fibSize, .intFib = fibSize, .patch = patchSize, .increment = patchSize});
    items.push_back(info);
  }
}

// Adds to the values already in `metrics` and `subfolders` without resetting them, so one object
// can gather several folders. It does not descend: the caller gets the subfolder names and decides
// on the next level.
void CFolderMeta::CollectMetrics(SStgMetrics& metrics, std::list<std::string>& subfolders,
                                 const std::function<bool(const std::string&)>& visible) {
  const std::uint64_t count = m_items->GetSize();
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::shared_ptr<const SDirItemRec> record = m_items->GetRecordRO(i);
    // A hidden item is left out altogether: it adds to no count or size, and a hidden folder is
    // not listed for the caller to descend into.
    if (!visible(record->GetName())) continue;
    // Patches and increments keep their figures in the same part of the record and differ only in
    // which counter they raise.
    const auto patchBlocks = [&](const SDirItemRec& patch) {
      metrics.intBlocksNumber += patch.patch.blocksCount;
      metrics.intSummaryDataSize += patch.patch.totalSize;
    };
    StepByKind<const SDirItemRec&>(
        record->GetKind(), *record,
        {.folder = [&](const SDirItemRec& folder) { subfolders.push_back(folder.GetName()); },
         .extFib =
             [&](const SDirItemRec& fib) {
               ++metrics.extFibCount;
               metrics.extSummaryDataSize += fib.fib.fibSize;
             },
         .intFib =
             [&](const SDirItemRec& fib) {
               ++metrics.intFibCount;
               metrics.intSummaryDataSize += fib.fib.fibSize;
               metrics.intBlocksNumber += fib.fib.blocksCount;
             },
         .patch =
             [&](const SDirItemRec& patch) {
               ++metrics.patchCount;
               patchBlocks(patch);
             },
         .increment =
             [&](const SDirItemRec& increment) {
               ++metrics.incrementCount;
               patchBlocks(increment);
             },
         .unknown =
             [](const SDirItemRec& item, std::uint32_t kind) {
               logging::channels::stg().warning(
                   "Unable to collect metrics for the item because its type is unexpected. Item: [%1]. Type: [%2].",
                   item.GetName(), kind);
             }});
  }
}

// Keeps its own stack of frames in place of recursive calls. For a start folder with folder a
// holding b, followed by item c, and an empty path, the calls are visit /a (depth 0), visit /a/b
// (depth 1), leave /a, visit /c (depth 0). An exception from a callback or from `enclosing` ends
// the walk.
void CFolderMeta::WalkTree(const std::string& path, const walk_step_t& visit, const walk_step_t& leave) {
  // One folder the walk stands in; the record of a subfolder is held until its items are done.
  struct frame_t {
    CFolderMeta* folder;
    std::shared_ptr<CFolderMeta> held;
    SWalkedItem self;
    std::uint64_t next;
  };
  // Seeded with the start folder's key, so a subfolder that points back at the start is refused as
  // well.
  CEnclosingFolders enclosing(GetFolderKey());
  std::vector<frame_t> frames;
  // The start frame has no owner in `held` and no item in `self` except the path, from which the
  // paths of its items are built.
  frames.push_back(frame_t{this, nullptr, SWalkedItem{nullptr, nullptr, path, 0}, 0});
  while (!frames.empty()) {
    frame_t& top = frames.back();
    if (top.next >= top.folder->m_items->GetSize()) {
      // The start folder was not visited as an item, so `leave` is not called for it.
      if (frames.size() == 1) break;
      enclosing.Leave(top.folder->GetFolderKey());
      // Moved out before pop_back, which destroys the frame that `top` refers to. The moved handle
      // keeps the subfolder's record locked until `leave` returns.
      const SWalkedItem done = std::move(top.self);
      frames.pop_back();
      leave(done);
      continue;
    }
    SWalkedItem item;
    // The position advances before the item is visited, so the walk goes on with the next sibling
    // when it returns from a subfolder.
    item.handle = top.folder->MakeHandle(top.next++);
    item.record = item.handle->GetItemRec();
    item.path = ItemPath(top.self.path, item.record->GetName());
    item.depth = frames.size() - 1;
    visit(item);
    if (item.record->GetKind() != kDirItemFolder) continue;
    std::shared_ptr<CFolderMeta> sub = top.folder->MakeFolderMeta(item.handle);
    // Must come before the frame is pushed: it refuses loops, repeated folders and too deep
    // nesting before any item of the subfolder is read.
    enclosing.Enter(sub->GetFolderKey(), item.path);
    CFolderMeta* const raw = sub.get();
    // May reallocate the vector and leave `top` dangling, so `top` is not used after this. The
    // item moves into the frame, which keeps its handle alive while the subfolder's items are
    // walked.
    frames.push_back(frame_t{raw, std::move(sub), std::move(item), 0});
  }
}

// Starts from an empty path because only names are printed. The indent adds the item's depth to
// the caller's level: level 1 and depth 2 give 3.
void CFolderMeta::DumpHierarchy(const CDumpIndent& indent, std::ostream& out, std::uint64_t level) {
  WalkTree(
      std::string(),
      [&](const SWalkedItem& item) {
        const std::string d = CDumpIndent(indent, level + item.depth).GetText();
        out << d << "|";
        DumpLineEnd(out);
        out << d << "----" << item.record->GetName();
        // Builds a step that prints a fixed text. The pointer is captured by value since the
        // parameter is gone once `note` returns; the literals themselves live for the whole
        // program.
        const auto note = [&](const char* text) { return [&out, text](const SWalkedItem&) { out << text; }; };
        StepByKind<const SWalkedItem&>(item.record->GetKind(), item,
                                       {.extFib = note(" (external FIB)"),
                                        .intFib = note(" (internal FIB)"),
                                        .patch = note(" (patch)"),
                                        .increment = note(" (increment)"),
                                        .unknown = [&](const SWalkedItem&, std::uint32_t) { out << " (unknown)"; }});
        DumpLineEnd(out);
      },
      [](const SWalkedItem&) {});
}

std::string CFolderMeta::ItemPath(const std::string& folderPath, const std::string& name) const {
  return folderPath + "/" + name;
}

// Each item's dump ends with two line ends. For a folder they come from the `leave` step, after
// everything inside it, so nested folders add theirs from the innermost outwards.
void CFolderMeta::DumpItems(const std::string& path, const CDumpIndent& indent, std::ostream& out) {
  const auto itemEnd = [&](const SWalkedItem&) {
    DumpLineEnd(out);
    DumpLineEnd(out);
  };
  WalkTree(
      path,
      [&](const SWalkedItem& item) {
        // A folder's items come first, its end after them.
        if (item.record->GetKind() == kDirItemFolder) return;
        StepByKind<const SWalkedItem&>(
            item.record->GetKind(), item,
            {.extFib =
                 [&](const SWalkedItem& fib) {
                   // The object is built on the walk's own handle for this one call. This folder's
                   // allocator and format fit items at any depth, because MakeFolderMeta passes
                   // the same two down.
                   CExtFibMeta(fib.handle, m_allocator, m_format).Dump(fib.path, indent, out);
                 },
             .intFib =
                 [&](const SWalkedItem& fib) {
                   CIntFibMeta(fib.handle, m_allocator, m_format).Dump(fib.path, indent, out);
                 },
             .patch =
                 [&](const SWalkedItem& patch) {
                   CPatchMeta(patch.handle, m_allocator, m_format).Dump(patch.path, indent, out);
                 },
             .increment =
                 [&](const SWalkedItem& increment) {
                   CIncrementMeta(increment.handle, m_allocator, m_format).Dump(increment.path, indent, out);
                 },
             .unknown =
                 [&](const SWalkedItem& unknown, std::uint32_t) {
                   // Goes into the dump as text and does not throw, so one item of unknown kind
                   // does not stop the rest from being dumped.
                   out << "!!! Failed to dump " << unknown.path;
                   DumpLineEnd(out);
                 }});
        itemEnd(item);
      },
      itemEnd);
}

// Feeds the check context with external FIB metrics and the block references of internal FIBs,
// patches and increments. An unknown kind is reported to the context and the walk goes on, while a
// folder loop or too deep nesting throws out of it.
void CFolderMeta::CheckItems(CStgCheckContext& context, const std::string& path) {
  WalkTree(
      path,
      [&](const SWalkedItem& item) {
        StepByKind<const SWalkedItem&>(
            item.record->GetKind(), item,
            {.extFib =
                 [&](const SWalkedItem& fib) {
                   CExtFibMeta(fib.handle, m_allocator, m_format).CollectMetrics(context);
                 },
             .intFib =
                 [&](const SWalkedItem& fib) {
                   CIntFibMeta(fib.handle, m_allocator, m_format).CollectBlockRefs(context, fib.path);
                 },
             .patch =
                 [&](const SWalkedItem& patch) {
                   CPatchMeta(patch.handle, m_allocator, m_format).CollectBlockRefs(context, patch.path);
                 },
             .increment =
                 [&](const SWalkedItem& increment) {
                   CIncrementMeta(increment.handle, m_allocator, m_format).CollectBlockRefs(context, increment.path);
                 },
             .unknown = [&](const SWalkedItem&,
                            std::uint32_t kind) { context.ReportWrongElementType(static_cast<std::int32_t>(kind)); }});
      },
      [](const SWalkedItem&) {});
}

// Checks external FIBs alone; the other known kinds have no step and are passed over. Folders need
// none either, as WalkTree descends into them by itself.
void CFolderMeta::CheckExtFibs(CStgCheckContext& context, const std::string& path) {
  WalkTree(
      path,
      [&](const SWalkedItem& item) {
        StepByKind<const SWalkedItem&>(
            item.record->GetKind(), item,
            {.extFib =
                 [&](const SWalkedItem& fib) {
                   CExtFibMeta(fib.handle, m_allocator, m_format).Check(context, fib.path);
                 },
             .unknown = [&](const SWalkedItem&,
                            std::uint32_t kind) { context.ReportWrongElementType(static_cast<std::int32_t>(kind)); }});
      },
      [](const SWalkedItem&) {});
}

// Called before a walk descends; Leave undoes only the m_keys part. The size test runs before the
// new key is added: with the start key and 256 entered folders the set holds 257 keys, so one more
// level is refused. If a check throws, the key has not been added to m_keys.
void CEnclosingFolders::Enter(std::uint64_t key, const std::string& path) {
  const std::string named = !path.empty() && path.front() == '/' ? path.substr(1) : path;
  // The keys are those of the start and the folders entered since: the new folder's depth.
  if (m_keys.size() > kMaxFolderDepth)
    throw exc::runtime_exc_t("Storage directory nests folder [%1] deeper than [%2] levels.", named,
                             util::to_str(kMaxFolderDepth));
  // Tested before m_visited, which holds the enclosing folders' keys too; in the other order a
  // loop would get the message for a folder met elsewhere in the tree.
  if (m_keys.count(key) != 0)
    throw exc::runtime_exc_t(
        "Storage directory is damaged: folder [%1] holds the items of an enclosing folder (items page [%2]).", named,
        util::to_str(key));
  // emplace leaves an existing entry alone, so on a repeat `seen` still gives the path by which
  // the folder was first reached, and the message can name both places.
  const auto [seen, added] = m_visited.emplace(key, named);
  if (!added)
    throw exc::runtime_exc_t(
        "Storage directory is damaged: folder [%1] holds the items of folder [%2] (items page [%3]).", named,
        seen->second, util::to_str(key));
  m_keys.insert(key);
}

}  // namespace stglib::tstg
