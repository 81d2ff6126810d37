// SPDX-License-Identifier: GPL-3.0-or-later
// External FIB metadata in and out of a folder, and the import of a replicated file into an
// internal FIB.
#include <memory>
#include <string>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/tstg/ext_fib.h"
#include "StgLib/stglib/tstg/ext_fib_importer.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment_object.h"
#include "StgLib/stglib/tstg/int_fib_open.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_content_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/patch_object.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::tstg {

namespace {

// The storage blocks an item about to be replaced by an external FIB holds, given back as its
// deletion gives them back: the bare record removal would leave their usage counters raised for
// good. A folder with items is refused, since removing its record would strand every item below.
// The record must be dropped by the caller before the item's record is removed.
void ReleaseReplacedItemContent(const std::string& name, const std::shared_ptr<IDirElemMeta>& item,
                                const std::shared_ptr<CStgInternal>& internals) {
  if (auto fib = std::dynamic_pointer_cast<CIntFibMeta>(item)) {
    ReleaseIntFibBlocks(fib, internals);
  } else if (auto patch = std::dynamic_pointer_cast<CPatchMeta>(item)) {
    ReleasePatchBlocks(patch, internals);
  } else if (auto increment = std::dynamic_pointer_cast<CIncrementMeta>(item)) {
    ReleaseIncrementBlocks(*increment, internals);
  } else if (auto folder = std::dynamic_pointer_cast<CFolderMeta>(item)) {
    if (folder->GetItemsCount() != 0)
      throw exc::runtime_exc_t("The folder [%1] holds [%2] items: it cannot be replaced by an external FIB.", name,
                               folder->GetItemsCount());
  }
}

// Clears the metadata of the external FIB of that name; an absent name is nothing to clear.
void ClearFolderExtFibMeta(CFolderMeta& folder, const std::string& name,
                           const std::shared_ptr<CStgInternal>& internals) {
  const std::shared_ptr<IDirElemMeta> item = folder.FindItem(name);
  if (!item) return;
  const auto record = std::dynamic_pointer_cast<CExtFibMeta>(item);
  if (!record) throw exc::runtime_exc_t("Failed to cast directory item meta-data to external FIB meta-data.");
  CExtFib::ClearMeta(record, internals);
}

}  // namespace

void CFolder::SyncExtFibContent(const std::string& name) {
  try {
    CheckAccess(name);
    logging::trace_t scope(logging::channels::stg(),
                           util::str_format("Re-synchronizing digests of the external FIB [%1].", name));
    const std::shared_ptr<IDirElemMeta> item = m_record->FindItem(name);
    if (!item) throw exc::runtime_exc_t("There is no external FIB [%1] in [%2].", name, m_path.ToString());
    const auto record = std::dynamic_pointer_cast<CExtFibMeta>(item);
    if (!record)
      throw exc::runtime_exc_t("The folder [%1] contains item [%2] with unexpected type ([%3]).", m_path.ToString(),
                               name, item->GetType());
    CExtFib::Resync(record, m_internals);
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to re-sync digests of the external FIB [%1] by exposed file. Folder: [%2].", name,
                            m_path.ToString(), e);
  }
}

void CFolder::ImportAsExtFib(const std::string& name, const std::shared_ptr<shared::CExtFibIdentity>& identity,
                             std::int32_t progressKind, io::IInOut* console) {
  try {
    CheckAccess(name);
    logging::trace_t scope(logging::channels::stg(), util::str_format("Importing external FIB [%1].", name));
    if (!identity) throw exc::runtime_exc_t("No replicated file is given for the external FIB [%1].", name);
    CExtFib::FullResync(m_record->CreateExtFib(name, *identity), m_internals, progressKind, console);
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to import existing external FIB [%1].", name, e);
  }
}

void CFolder::ImportExtFibMeta(const std::string& name, const std::shared_ptr<shared::CExtFibIdentity>& identity,
                               const std::shared_ptr<cnt::CPropsDictionary>& props, std::uint64_t fibSize,
                               const std::shared_ptr<digest::digests_array_t>& digests) {
  try {
    CheckAccess(name);
    logging::trace_t scope(logging::channels::stg(), util::str_format("Importing FIB digests [%1].", name));
    if (!identity) throw exc::runtime_exc_t("No replicated file is given for the external FIB [%1].", name);
    // Checked before the old item's blocks are given back: an open item keeps its record.
    if (m_record->IsLocked(name))
      throw exc::runtime_exc_t("Cannot delete the folder item because it it locked. Item: [%1].", name);
    if (std::shared_ptr<IDirElemMeta> old = m_record->FindItem(name)) {
      ReleaseReplacedItemContent(name, old, m_internals);
      old.reset();  // the record object locks the item against its removal
      m_record->DeleteItem(name);
    }
    CExtFib::ImportMeta(m_record->CreateExtFib(name, *identity), props, fibSize, digests, m_internals);
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to import existing external FIB [%1].", name, e);
  }
}

std::shared_ptr<CExtFibImporter> CFolder::BeginExtFibMetaImport(const std::string& name) {
  try {
    CheckAccess(name);
    logging::trace_fail_t scope(logging::channels::stg(),
                                util::str_format("Starting FIB [%1] digests metadata import.", name));
    const std::shared_ptr<IDirElemMeta> item = m_record->FindItem(name);
    if (!item) throw exc::runtime_exc_t("There is not FIB [%1] metadata in storage.", name);
    auto record = std::dynamic_pointer_cast<CExtFibMeta>(item);
    if (!record) throw exc::runtime_exc_t("Wrong FIB type.");
    auto importer = std::make_shared<CExtFibImporter>(std::move(record), m_internals);
    scope.finish_quietly();
    return importer;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to begin external FIB [%1] metadata import.", name, e);
  }
}

void CFolder::ImportToIntFib(const std::string& name, const std::shared_ptr<shared::CExtFibIdentity>& source,
                             std::int32_t progressKind, io::IInOut* console) {
  try {
    CheckAccess(name);
    logging::trace_t scope(logging::channels::stg(), util::str_format("Importing internal FIB [%1].", name));
    if (!source) throw exc::runtime_exc_t("No source file is given for the internal FIB [%1].", name);
    bool opened = false;
    const std::shared_ptr<CIntFibMeta> record = m_record->CreateIntFib(name, nullptr, opened);
    // The importer refuses a FIB that already holds blocks before it touches anything: a re-import
    // keeps the FIB it finds. A record left empty by an import that failed is filled.
    {
      CIntFibImporter importer(InnerPath(), record, m_internals);
      importer.Import(source, progressKind, console);
    }
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to import internal FIB [%1].", name, e);
  }
}

void CFolder::ExportExtFibMeta(const std::string& name, std::uint64_t& fibSize,
                               std::shared_ptr<cnt::CPropsDictionary>& props,
                               std::shared_ptr<digest::digests_array_t>& digests) {
  try {
    CheckAccess(name);
    logging::trace_t scope(logging::channels::stg(), util::str_format("Exporting FIB digests [%1].", name));
    const std::shared_ptr<CExtFibMeta> record = m_record->OpenExtFib(name);
    props = record->GetProperties();
    CFibContentMeta& content = record->GetFibContentMeta();
    digests = content.GetBlockDigests();
    fibSize = content.GetFibSize();
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to export existing external FIB [%1].", name, e);
  }
}

void CFolder::EraseExtFibMeta(const std::string& name) {
  try {
    CheckAccess(name);
    logging::trace_t scope(
        logging::channels::stg(),
        util::str_format("Erasing ext. fib metadata. Item: [%1]. Folder: [%2].", name, m_path.ToString()));
    if (m_record->IsLocked(name)) throw exc::runtime_exc_t("Item is locked for read/write operations.");
    ClearFolderExtFibMeta(*m_record, name, m_internals);
    m_record->DeleteItem(name);
    m_internals->GetMeta().Flush(true, util::str_format("Ext. fib %1 metadata erased", name));
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to erase ext. fib metadata. Folder: [%1]. Item: [%2].", m_path.ToString(), name, e);
  }
}

}  // namespace stglib::tstg
