// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/folder.h"

#include <list>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/ext_fs.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/ext_fib.h"
#include "StgLib/stglib/tstg/ext_fib_importer.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/increment_object.h"
#include "StgLib/stglib/tstg/int_fib_object.h"
#include "StgLib/stglib/tstg/int_fib_open.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_content_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/patch_object.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"

namespace stglib::tstg {

namespace {

// The record as its kind's class; "Unexpected type of the metadata: [%1]." for another kind.
template <class TMeta>
std::shared_ptr<TMeta> folder_record_as(const std::shared_ptr<IDirElemMeta>& record) {
  // The result shares ownership with the given record. The record must not be null, since the
  // error text reads its type; the openers below are reached only after a lookup has found one.
  auto cast = std::dynamic_pointer_cast<TMeta>(record);
  if (!cast) throw exc::runtime_exc_t("Unexpected type of the metadata: [%1].", std::to_string(record->GetType()));
  return cast;
}

}  // namespace

CFolder::CFolder(const std::string& innerPath, std::shared_ptr<CFolderMeta> record,
                 std::shared_ptr<CStgInternal> internals)
    : m_record(std::move(record)), m_internals(std::move(internals)) {
  // Reads m_internals, not the parameter, which the initializer list has already moved from.
  m_path = CStgItemPath(m_internals->GetStgPath(), innerPath);
  // A refusal leaves the constructor as an exception, so no folder object comes into being for a
  // forbidden path. MakeSubfolder relies on this and makes no check of its own.
  CStgLibContext::Get()->CheckInternalPathAccess(innerPath);
}

CFolder::~CFolder() = default;

// The asking form of the access test: lookups use it to treat a forbidden item like a missing one.
// CheckAccess is the refusing form, for calls that must deliver the named item or fail.
bool CFolder::IsAccessible(const std::string& name) const {
  return CStgLibContext::Get()->IsInternalPathAccessible(InnerPath(), name);
}

void CFolder::CheckAccess(const std::string& name) const {
  CStgLibContext::Get()->CheckInternalPathAccess(InnerPath(), name);
}

// Only the inner part of the joined path is passed on, because the constructor adds the storage
// path again. The internals are shared, so a folder and its subfolders work on the same open
// storage.
std::shared_ptr<IFolder> CFolder::MakeSubfolder(const std::string& name, std::shared_ptr<CFolderMeta> record) const {
  const CStgItemPath subPath(m_path, name);
  return std::make_shared<CFolder>(subPath.GetInnerPath(), std::move(record), m_internals);
}

std::shared_ptr<IFolder> CFolder::GetSubfolder(const std::string& name) {
  try {
    // Checked before the lookup, so a forbidden name gets the access error whether or not such a
    // subfolder exists.
    CheckAccess(name);
    std::shared_ptr<CFolderMeta> record = m_record->GetSubfolder(name);
    if (!record) throw exc::runtime_exc_t("There is no subfolder with the specified name.");
    return MakeSubfolder(name, std::move(record));
  } catch (const std::exception& e) {
    // The method relies on this call not returning: no value follows the catch block. The other
    // wrappers in this class do the same.
    exc::rethrow_with_trace("Failed to open subfolder '%1' of the folder '%2'.", name, InnerPath(), e);
  }
}

std::shared_ptr<IFolder> CFolder::CreateSubfolder(const std::string& name) {
  // The new folder's construction checks its path; a record made before a refusal stays.
  return MakeSubfolder(name, m_record->CreateSubfolder(name));
}

std::uint64_t CFolder::GetStgStdBlockSize() { return m_internals->GetMeta().GetStgFormat()->GetStdBlockSize(); }

void CFolder::EnumItems(std::vector<SStgItemInfo>& items) {
  try {
    // Collected in a local list first, so a failure while the record is listing leaves the
    // caller's vector untouched. The vector is appended to, not cleared.
    std::list<SFolderItemInfo> listed;
    m_record->EnumItems(listed);
    // Asked once per call: when no path permissions are set, the check of each item is skipped.
    const bool filtered = CStgLibContext::Get()->HasInternalPathPermissions();
    for (SFolderItemInfo& item : listed) {
      if (filtered && !IsAccessible(item.name)) continue;
      items.push_back(SStgItemInfo{item.type, std::move(item.name), item.size});
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to enumerate folder items. Folder: [%1].", m_path.ToString(), e);
  }
}

// A forbidden item is reported as absent, so the caller cannot tell the two cases apart.
bool CFolder::IsContainItem(const std::string& name) {
  if (!IsAccessible(name)) return false;
  return m_record->FindItem(name) != nullptr;
}

// The access test comes first and short-circuits, so the lock state of a forbidden item is not
// even queried.
bool CFolder::IsItemOpen(const std::string& name) { return IsAccessible(name) && m_record->IsLocked(name); }

// Null means that the name is missing or forbidden. A name that belongs to an item other than a
// FIB is an error instead, so callers must handle both outcomes.
std::shared_ptr<IFibSummary> CFolder::FindFib(const std::string& name) {
  try {
    if (!IsAccessible(name)) return nullptr;
    const std::shared_ptr<IDirElemMeta> record = m_record->FindItem(name);
    if (!record) return nullptr;
    if (auto intFib = std::dynamic_pointer_cast<CIntFibMeta>(record)) return std::make_shared<CIntFibSummary>(intFib);
    if (auto extFib = std::dynamic_pointer_cast<CExtFibMeta>(record)) {
      const std::shared_ptr<shared::IExtFsFactory> factory = m_internals->GetExtFsFactory();
      // The record's path is dereferenced, so an external FIB's record must have one for the
      // lookup to work.
      return std::make_shared<CExtFibSummary>(extFib, factory->GetCaps(*extFib->GetExtFibPath()));
    }
    throw exc::runtime_exc_t("There is an item with the specified name and another type.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Lookup of the FIB [%1] has failed.", name, e);
  }
}

std::shared_ptr<CPatchSummary> CFolder::FindPatch(const std::string& name) {
  try {
    if (!IsAccessible(name)) return nullptr;
    if (!m_record->FindItem(name)) return nullptr;
    return std::make_shared<CPatchSummary>();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Lookup of the patch [%1] has failed.", name, e);
  }
}

// Picks the opener by the type number in the record. `readOnly` reaches external FIBs only; the
// openers of internal FIBs, patches and increments do not take it.
std::shared_ptr<shared::IFileLayer> CFolder::TryOpenFileLayer(const std::string& name, bool readOnly) {
  try {
    if (!IsAccessible(name)) return nullptr;
    const std::shared_ptr<IDirElemMeta> record = m_record->FindItem(name);
    if (!record) return nullptr;
    switch (record->GetType()) {
      case 2:
        return OpenExtFibItem(name, record, readOnly);
      case 3:
        return OpenIntFibItem(name, record);
      case 4:
        return OpenPatchItem(name, record);
      case 5:
        return OpenIncrementItem(name, record);
      default:
        // An item of another type has no file layer, which is answered with null like a missing
        // name, not with an exception.
        return nullptr;
    }
  } catch (const std::exception& e) {
    // A failure inside one of the item openers has already been given that opener's text, which
    // names the item's kind; this adds the outer context.
    exc::rethrow_with_trace("Failed to open file layer. File: [%1].", name, e);
  }
}

// The strict counterpart of TryOpenFileLayer: a forbidden or missing name throws instead of giving
// null. An item of another kind throws too, through the cast in OpenExtFibItem.
std::shared_ptr<IFib> CFolder::OpenExtFibByName(const std::string& name, bool readOnly) {
  try {
    CheckAccess(name);
    const std::shared_ptr<IDirElemMeta> record = m_record->FindItem(name);
    if (!record) throw exc::runtime_exc_t("Cannot open external FIB by name [%1]", name);
    return OpenExtFibItem(name, record, readOnly);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open file layer. File: [%1].", name, e);
  }
}

std::shared_ptr<IFib> CFolder::OpenExtFibItem(const std::string& name, const std::shared_ptr<IDirElemMeta>& record,
                                              bool readOnly) {
  try {
    const std::shared_ptr<CExtFibMeta> extFib = folder_record_as<CExtFibMeta>(record);
    SExtFibAttachSpec spec;
    spec.importMode = kExtFibImportSignedChanges;
    // The spec gets a new identity object copied from the record's, so the record's own object is
    // not handed to the opened FIB.
    spec.identity = std::make_shared<shared::CExtFibIdentity>(*extFib->GetExtFibPath());
    // The size is the one recorded in the storage, not one asked from the external file here.
    spec.fileSize = extFib->GetFibContentMeta().GetFibSize();
    return CExtFib::Open(extFib, m_internals, spec, readOnly);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open external FIB [%1].", name, e);
  }
}

std::shared_ptr<shared::IFileLayer> CFolder::OpenIntFibItem(const std::string& name,
                                                            const std::shared_ptr<IDirElemMeta>& record) {
  try {
    // The cast is evaluated before OpenIntFib is entered, so a record of another kind is refused
    // with its type number before any opening starts.
    return OpenIntFib(InnerPath(), folder_record_as<CIntFibMeta>(record), m_internals);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open internal FIB [%1].", name, e);
  }
}

std::shared_ptr<shared::IFileLayer> CFolder::OpenPatchItem(const std::string& name,
                                                           const std::shared_ptr<IDirElemMeta>& record) {
  try {
    // The folder's inner path goes along with the record, while the item's name is used here only
    // for the error text.
    return OpenPatch(InnerPath(), folder_record_as<CPatchMeta>(record), m_internals);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open patch [%1].", name, e);
  }
}

std::shared_ptr<shared::IFileLayer> CFolder::OpenIncrementItem(const std::string& name,
                                                               const std::shared_ptr<IDirElemMeta>& record) {
  try {
    // The cast sits inside the try block, so a record of the wrong kind is also reported with the
    // increment's name.
    return OpenIncrement(InnerPath(), folder_record_as<CIncrementMeta>(record), m_internals);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open increment [%1].", name, e);
  }
}

// Decided by storage path, not by shared internals, so folders from two separate openings of the
// same path match. Both pointers must be non-null.
bool IsInSameStorage(const std::shared_ptr<IFolder>& a, const std::shared_ptr<IFolder>& b) {
  return a->GetPath().GetStgPath() == b->GetPath().GetStgPath();
}

}  // namespace stglib::tstg
