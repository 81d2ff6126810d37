// SPDX-License-Identifier: GPL-3.0-or-later
// The write side of a folder: opening items for update, their source restore information,
// deletion with the release of what the items hold, renaming.
#include <list>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/ext_fib.h"
#include "StgLib/stglib/tstg/ext_fib_importer.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment_object.h"
#include "StgLib/stglib/tstg/int_fib_object.h"
#include "StgLib/stglib/tstg/int_fib_open.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/patch_object.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::tstg {

namespace {

// An empty options pointer opens the item with the default options rather than failing on it.
SFibRecordOptions update_options_of(const std::shared_ptr<SFibRecordOptions>& options) {
  return options ? *options : SFibRecordOptions();
}

// The type code stored in a record and its actual class could disagree; this turns such a mismatch
// into an error with the caller's text. The release functions below therefore get a non-null
// record, which matters most where the result is dereferenced at once.
template <class TMeta>
std::shared_ptr<TMeta> deleted_record_as(const std::shared_ptr<IDirElemMeta>& record, const char* castFailure) {
  auto cast = std::dynamic_pointer_cast<TMeta>(record);
  if (!cast) throw exc::runtime_exc_t(castFailure);
  return cast;
}

// Used for log and error text. The handler in BeginExtFIBWrite calls it even when the failure is
// the missing identity itself, so a null identity has to give an empty text and not a second
// failure.
std::string ext_identity_text(const SExtFibAttachSpec& spec) {
  return spec.identity ? spec.identity->ToString() : std::string();
}

// What an item other than a folder holds is given back before its record goes: the data blocks'
// references, the replicated file. The record object of the lookup locks the item only while this
// runs.
void release_item_content(const std::shared_ptr<IDirElemMeta>& record, const std::shared_ptr<CStgInternal>& internals) {
  // delete_item calls this for items other than folders only: a folder still to be emptied goes
  // back to the walk, and an emptied one is not looked up. A type code without a case stops the
  // deletion while the item's entry is still in place.
  switch (record->GetType()) {
    case 3:
      ReleaseIntFibBlocks(
          deleted_record_as<CIntFibMeta>(record, "Failed to cast directory item meta-data to internal FIB meta-data."),
          internals);
      break;
    case 2:
      CExtFib::DeleteReplicatedFile(
          deleted_record_as<CExtFibMeta>(record, "Failed to cast directory item meta-data to external FIB meta-data."),
          internals);
      break;
    case 4:
      ReleasePatchBlocks(
          deleted_record_as<CPatchMeta>(record, "Failed to cast directory item meta-data to patch meta-data."),
          internals);
      break;
    case 5:
      // The increment's record goes by reference, unlike the others. The temporary shared pointer
      // lives until the whole call expression ends, so the reference holds throughout.
      ReleaseIncrementBlocks(
          *deleted_record_as<CIncrementMeta>(record, "Failed to cast directory item meta-data to increment meta-data."),
          internals);
      break;
    default:
      throw exc::runtime_exc_t("Unexpected type of the folder item: [%1].", record->GetType());
  }
}

}  // namespace

// Creates the FIB or opens the one already there, then wraps its record in a writable object. The
// access check comes first, so a name it rejects leaves the metadata untouched.
std::shared_ptr<IIntFib> CFolder::BeginIntFIBWrite(const std::string& name,
                                                   const std::shared_ptr<shared::CFibSrcRestoreInfo>& undirInfo,
                                                   const std::shared_ptr<SFibRecordOptions>& options) {
  try {
    CheckAccess(name);
    logging::trace_t scope(logging::channels::stg(),
                           util::str_format("Starting update of the internal FIB [%1].", name));
    bool opened = false;
    // `opened` tells whether the name was already there, and here it changes only the log text.
    // Both outcomes go on to the same open for update, so a second backup under one name adds to
    // the existing FIB.
    const std::shared_ptr<CIntFibMeta> record = m_record->CreateIntFib(name, undirInfo, opened);
    if (opened)
      logging::channels::stg().info(util::str_format(
          "FIB [%1] already exists. Incremental update is assumed. Folder: [%2].", name, m_path.ToString()));
    else
      logging::channels::stg().info(
          util::str_format("New internal FIB [%1] was created. Folder: [%2]", name, m_path.ToString()));
    std::shared_ptr<IIntFib> fib = OpenIntFibForUpdate(InnerPath(), record, m_internals, update_options_of(options));
    scope.finish_with_message(util::str_format("Internal FIB [%1] was opened.", name));
    return fib;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open internal FIB for update. FIB: [%1]", name, e);
  }
}

std::shared_ptr<IFib> CFolder::BeginExtFIBWrite(const std::string& name, const SExtFibAttachSpec& spec) {
  try {
    CheckAccess(name);
    // CreateExtFib below gets the dereferenced identity, so it must be present by then. Throwing
    // inside the try gives this failure the same context line as the later ones.
    if (!spec.identity) throw exc::runtime_exc_t("The external FIB identity of the attach spec is empty.");
    logging::trace_t scope(logging::channels::stg(),
                           util::str_format("Starting update of the external FIB [%1]. Attached external object: "
                                            "[%2]. Storage: [%3].",
                                            name, ext_identity_text(spec), m_path.GetStgPath().ToString()));
    const std::shared_ptr<CExtFibMeta> record = m_record->CreateExtFib(name, *spec.identity);
    std::shared_ptr<IFib> fib = CExtFib::BeginUpdate(record, m_internals, spec);
    scope.finish_with_message(util::str_format("External FIB [%1] was opened. Folder: [%2].", name, m_path.ToString()));
    return fib;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open external FIB for update. FIB: [%1]. External object: [%2]. Storage: [%3].",
                            name, ext_identity_text(spec), m_path.GetStgPath().ToString(), e);
  }
}

std::shared_ptr<IPatch> CFolder::BeginPatchWrite(const std::string& name, const std::shared_ptr<IFibSummary>& fib,
                                                 const std::shared_ptr<SFibRecordOptions>& options) {
  try {
    CheckAccess(name);
    logging::trace_t scope(logging::channels::stg(), util::str_format("Starting update of the patch [%1].", name));
    // The FIB size for the new record is read from this summary, hence the check ahead of
    // CreatePatch.
    if (!fib) throw exc::runtime_exc_t("The summary of the patched FIB is empty.");
    bool opened = false;
    // The record is created with the size of the FIB being patched. Finding an existing patch is
    // logged as a warning, whereas BeginIntFIBWrite takes an existing FIB as the ordinary
    // incremental case and logs it as information.
    const std::shared_ptr<CPatchMeta> record = m_record->CreatePatch(name, fib->GetFibSize(), opened);
    if (opened)
      logging::channels::stg().warning("Patch [%1] already exists and will be reused.", name);
    else
      logging::channels::stg().info(
          util::str_format("New patch [%2] is created. FIB size: [%1].", fib->GetFibSize(), fib->GetName()));
    std::shared_ptr<IPatch> patch = OpenPatchForUpdate(InnerPath(), record, m_internals, update_options_of(options));
    scope.finish_with_message(util::str_format("Patch [%1] opened.", name));
    return patch;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open patch for update. Patch: [%1].", name, e);
  }
}

std::shared_ptr<IIncrement> CFolder::BeginIncrementWrite(const std::string& name,
                                                         const std::shared_ptr<SFibRecordOptions>& options) {
  try {
    CheckAccess(name);
    logging::trace_t scope(logging::channels::stg(), util::str_format("Creating increment [%1].", name));
    bool opened = false;
    // No FIB size is given here, in contrast to BeginNewIncrementWrite. It can be set later
    // through SetExpectedSize or Complete of the returned increment.
    const std::shared_ptr<CIncrementMeta> record = m_record->CreateIncrement(name, opened);
    if (opened)
      logging::channels::stg().warning("Increment [%1] already exists and will be reused.", name);
    else
      logging::channels::stg().info(util::str_format("Metadata for the new increment [%1] is created.", name));
    // This also marks the record as being updated, and Complete on the increment clears the mark.
    // A writer that stops halfway leaves an increment that can be exported only by force.
    std::shared_ptr<IIncrement> increment =
        OpenIncrementForUpdate(InnerPath(), record, m_internals, update_options_of(options));
    scope.finish_with_message("Increment constructed.");
    return increment;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open increment for update. Increment: [%1].", name, e);
  }
}

std::shared_ptr<IIncrement> CFolder::BeginNewIncrementWrite(const std::string& name, std::uint64_t fibSize,
                                                            const std::shared_ptr<cnt::CPropsDictionary>& props,
                                                            const std::shared_ptr<SFibRecordOptions>& options) {
  try {
    CheckAccess(name);
    logging::trace_t scope(logging::channels::stg(),
                           util::str_format("Creating new increment [%1], FIB size [%2].", name, fibSize));
    // Size and properties go into the record at creation. There is no `opened` flag, and so no
    // branch for reusing an existing increment.
    const std::shared_ptr<CIncrementMeta> record = m_record->CreateNewIncrement(name, fibSize, props);
    std::shared_ptr<IIncrement> increment =
        OpenIncrementForUpdate(InnerPath(), record, m_internals, update_options_of(options));
    scope.finish_with_message("Increment constructed.");
    return increment;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create new increment for update. Increment: [%1].", name, e);
  }
}

void CFolder::SetIntFibUndirInfo(const std::string& name,
                                 const std::shared_ptr<shared::CFibSrcRestoreInfo>& undirInfo) {
  try {
    CheckAccess(name);
    const std::shared_ptr<IDirElemMeta> item = m_record->FindItem(name);
    // The missing item is sorted out before the cast, because casting a null pointer also gives
    // null, and the message for a wrong type reads the type code from the item.
    if (!item) throw exc::runtime_exc_t("Item does not exist.");
    const std::shared_ptr<CIntFibMeta> record = std::dynamic_pointer_cast<CIntFibMeta>(item);
    if (!record) throw exc::runtime_exc_t("The specified item is not an internal FIB (%1).", item->GetType());
    // The new information is set in the record first and then committed by the flush, so a failed
    // commit also reaches the caller as an error of this method.
    record->SetRestoreInfo(undirInfo);
    m_internals->GetMeta().Flush(true, "Update of the FIB undir info.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to set undir references for the item [%1].", name, e);
  }
}

void CFolder::DeleteItems() {
  std::list<SFolderItemInfo> items;
  // The names are collected before the first deletion, so the loop does not depend on a listing
  // that shrinks under it. If the third of five items fails, the first two are already gone and
  // the last two are not tried.
  m_record->EnumItems(items);
  for (const SFolderItemInfo& item : items) Delete(item.name);
}

namespace {

// A folder a deletion is emptying: its record (which locks it in its parent while held), its
// path, the names it held when entered and how many of them are gone.
struct emptied_folder_t {
  // In the bottom entry this is the record of the CFolder on which Delete was called; in the
  // entries above it, the record that delete_item returned.
  std::shared_ptr<CFolderMeta> record;
  CStgItemPath path;
  // A snapshot: the walk does not visit an item added after the folder was entered.
  std::vector<std::string> names;
  // Index of the name to take next, already moved on while a name is being worked on. With names
  // {x, y}, a value of 1 means x is in hand or done, and 2 means there is nothing left to start.
  std::size_t next = 0;
};

// Only the names are kept. The other details of the listing are dropped, since delete_item looks
// up each item again when its turn comes.
std::vector<std::string> names_of(CFolderMeta& folder) {
  std::list<SFolderItemInfo> items;
  folder.EnumItems(items);
  std::vector<std::string> names;
  for (SFolderItemInfo& item : items) names.push_back(std::move(item.name));
  return names;
}

// Deletes the item of the folder, a folder once its items are gone (`emptied`). Returns, instead,
// the record of a folder whose items must go first.
std::shared_ptr<CFolderMeta> delete_item(const emptied_folder_t& folder, const std::string& name, bool emptied,
                                         const std::shared_ptr<CStgInternal>& internals) {
  // Checked with the inner path of the item's own folder, so nested items pass the same gate as
  // the requested one. A folder meets it twice: before it is entered and again when it is removed.
  CStgLibContext::Get()->CheckInternalPathAccess(folder.path.GetInnerPath(), name);
  // An emptied folder was already tested on its first visit. Should something have locked it
  // since, DeleteItem is the one to refuse.
  if (!emptied && folder.record->IsLocked(name)) throw exc::runtime_exc_t("Item is locked for read/write operations.");
  // An emptied folder has no content to release, and a fresh record object would lock it again
  // just before its deletion.
  std::shared_ptr<IDirElemMeta> record = emptied ? nullptr : folder.record->FindItem(name);
  // Returning the record passes its lock on to the caller, which keeps the folder locked in its
  // parent while its items are deleted.
  if (record && record->GetType() == kDirItemFolder)
    return deleted_record_as<CFolderMeta>(record, "Failed to cast directory item meta-data to folder meta-data.");
  logging::trace_t scope(logging::channels::stg(), util::str_format("Deleting folder item. Item: [%1]. Folder: [%2].",
                                                                    name, folder.path.ToString()));
  if (record) release_item_content(record, internals);
  record.reset();  // its lock would refuse the deletion
  folder.record->DeleteItem(name);
  // The commit follows both the release of the content and the removal of the entry. A later
  // failure in the walk does not bring this item back.
  internals->GetMeta().Flush(true, util::str_format_numbered("Item %1 deletion", name));
  scope.finish_quietly();
  return nullptr;
}

}  // namespace

// A folder's items go before the folder, depth first, each with a commit of its own. The walk
// keeps its own stack: a crafted storage may nest folders a million deep.
void CFolder::Delete(const std::string& name) {
  try {
    // Take Delete("a") where folder a holds one file x. The stack starts with this folder and the
    // single name a. That proves to be a folder and is pushed with the names {x}; x is deleted.
    // Now next equals the name count, 1, so the entry is popped, and a, found again as names[next
    // - 1] of the entry below, is deleted as emptied. The bottom entry then stands at 1 of 1, is
    // popped, and the empty stack ends the loop.
    std::vector<emptied_folder_t> folders;
    folders.push_back(emptied_folder_t{m_record, m_path, {name}});
    // The key given here has no matching Leave, because the loop breaks once the bottom entry is
    // popped. For the nested folders, Enter comes before the push and Leave after the pop.
    CEnclosingFolders enclosing(m_record->GetFolderKey());
    while (true) {
      emptied_folder_t& top = folders.back();
      const bool done = top.next == top.names.size();
      std::uint64_t key = 0;
      if (done) {
        // Read before the pop, because the entry's hold on the record goes with it.
        key = top.record->GetFolderKey();
        folders.pop_back();  // gives up the lock the folder's record holds in its parent
        if (folders.empty()) break;
      }
      // Taken anew, since the pop may have destroyed the entry that `top` refers to. After a pop
      // this is the parent, and its name in hand is the folder just emptied.
      emptied_folder_t& folder = folders.back();
      const std::string item = done ? folder.names[folder.next - 1] : folder.names[folder.next++];
      try {
        if (done) enclosing.Leave(key);
        std::shared_ptr<CFolderMeta> sub = delete_item(folder, item, done, m_internals);
        // Null means the item is gone, so the walk goes on to the next name.
        if (!sub) continue;
        CStgItemPath subPath(folder.path, item);
        // Runs before the folder's items are listed, so an error here ends the deletion before an
        // item of that folder is touched.
        enclosing.Enter(sub->GetFolderKey(), subPath.GetInnerPath());
        std::vector<std::string> names = names_of(*sub);
        folders.push_back(emptied_folder_t{std::move(sub), std::move(subPath), std::move(names)});
      } catch (const std::exception& e) {
        if (folders.size() == 1) throw;  // the item asked for: one line below
        // A deeper failure gets a line with the nested folder and item, and the outer handler adds
        // the requested one, so the error shows both ends of the path.
        exc::rethrow_with_trace("Failed to delete folder item. Folder: [%1]. Item: [%2].", folder.path.ToString(), item,
                                e);
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to delete folder item. Folder: [%1]. Item: [%2].", m_path.ToString(), name, e);
  }
}

void CFolder::RenameItem(const std::string& name, const std::string& newName) {
  try {
    // Two items of one name would leave the later one unreachable: names compare without regard
    // to case, and the first match wins. A case variant of the item's own name stays allowed.
    std::uint64_t index = 0;
    std::uint64_t holder = 0;
    // For an item at index 2, a new name found at index 5 is refused, while one found at index 2
    // is the item itself and passes. If `name` is not found, the check is skipped and the missing
    // item is left to RenameItem.
    if (m_record->FindItemIndex(name, index) && m_record->FindItemIndex(newName, holder) && holder != index)
      throw exc::runtime_exc_t(
          "Cannot rename the folder item because the new name is taken by another item. "
          "Item: [%1]. New item name: [%2].",
          name, newName);
    m_record->RenameItem(name, newName);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to rename folder item [%1]. New item name: [%2].", name, newName, e);
  }
}

}  // namespace stglib::tstg
