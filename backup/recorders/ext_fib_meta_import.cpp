// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/recorders/ext_fib_meta_import.h"

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/relative_fib_path.h"
#include "StgLib/stglib/tstg/ext_fib_importer.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_meta_flusher.h"
#include "backup/recorders/fib_recording_item.h"
#include "backup/recorders/synth_target.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "io/digest/digests_array.h"

namespace backup {

// Brings the metadata of external FIBs into the backup folder, either in parts or in one call. For
// parts, BeginSynthExtFibMetaImport opens the folder, starts an importer for the name and wraps it
// in a handle with the target's storage. The caller then passes the parts through ImportPart and
// ends with Finish. ImportSynthExtFibMeta does the whole import at once and needs no handle.
// Exceptions from these steps are rethrown with the name, offset or size at hand.
CSbFibMetaImportHandle::CSbFibMetaImportHandle(std::string name,
                                               std::shared_ptr<stglib::tstg::CExtFibImporter> importer,
                                               std::shared_ptr<stglib::tstg::IStg> storage)
    : m_name(std::move(name)), m_importer(std::move(importer)), m_storage(std::move(storage)) {
  // The messages use m_name because the name parameter has already been moved from.
  if (!m_importer) throw exc::runtime_exc_t("No metadata importer was given for the external FIB [%1].", m_name);
  if (!m_storage) throw exc::runtime_exc_t("No storage was given for the external FIB [%1].", m_name);
}

CSbFibMetaImportHandle::~CSbFibMetaImportHandle() = default;

void CSbFibMetaImportHandle::ImportPart(std::uint64_t offset, std::uint64_t size,
                                        const std::shared_ptr<digest::digests_array_t>& digests) {
  try {
    m_importer->ImportPart(offset, size, digests);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to import file metadata part. Part offset: [%1]. Part size: [%2].", offset, size,
                            e);
  }
}

void CSbFibMetaImportHandle::Finish() {
  try {
    m_importer->Complete();
    // The flush must follow Complete: taken first, it would commit the FIB with its update mark
    // still set.
    stglib::tstg::GetMetaFlusher(*m_storage)->Flush(false, "External FIB metadata import finished");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to finish file metadata update.", e);
  }
}

std::shared_ptr<IFibMetaImportHandle> BeginSynthExtFibMetaImport(const SSynthTarget& target, const std::string& name) {
  try {
    const auto folder = target.OpenFolder();
    // A null importer is caught by the handle's constructor, and that error also passes through
    // the catch below.
    return std::make_shared<CSbFibMetaImportHandle>(name, folder->BeginExtFibMetaImport(name), target.storage);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to start external FIB [%1] metadata import.", name, e);
  }
}

void ImportSynthExtFibMeta(const SSynthTarget& target, const SFibRecordingItem& item,
                           const std::shared_ptr<cnt::CPropsDictionary>& props, std::uint64_t fibSize,
                           const std::shared_ptr<digest::digests_array_t>& digests) {
  try {
    std::shared_ptr<stglib::shared::CExtFibIdentity> identity;
    // The item's own identity object is handed on when there is one. Otherwise a new one is made,
    // so an item named a.bin gets the relative path a.bin.
    if (item.IsExtFib()) {
      identity = item.extFib->identity;
    } else {
      identity = std::make_shared<stglib::shared::CExtFibIdentity>();
      stglib::shared::SetRelativePath(*identity, item.name);
    }
    target.OpenFolder()->ImportExtFibMeta(item.name, identity, props, fibSize, digests);
  } catch (const std::exception& e) {
    // The digests may be null here, so the count falls back to 0 and building the message cannot
    // itself fail on a null pointer.
    exc::rethrow_with_trace("Failed to import FIB [%1] metadata. FIB size: [%2]. Digests count: [%3].", item.name,
                            fibSize, digests ? digests->GetCount() : 0, e);
  }
}

}  // namespace backup
