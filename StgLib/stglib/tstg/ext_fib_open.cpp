// SPDX-License-Identifier: GPL-3.0-or-later
#include <iostream>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/ext_file.h"
#include "StgLib/stglib/shared/extfs/ext_fs.h"
#include "StgLib/stglib/tstg/ext_fib.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/str_helpers.h"
#include "logging/channels.h"
#include "logging/progress.h"
#include "logging/trace.h"

namespace stglib::tstg {

namespace {

// States of the record's external FIB state word.
constexpr std::int8_t kExtFibStateNoFile = 0;
constexpr std::int8_t kExtFibStateCreating = 1;
constexpr std::int8_t kExtFibStateAttached = 2;

// The replicated file's identity: the spec's, else the record's own.
const shared::CExtFibIdentity& extfib_identity_of(const std::shared_ptr<CExtFibMeta>& record,
                                                  const SExtFibAttachSpec& spec) {
  if (spec.identity) return *spec.identity;
  if (!record->GetExtFibPath()) throw exc::runtime_exc_t("The external FIB has no replicated file path.");
  return *record->GetExtFibPath();
}

std::string extfib_path_text(const std::shared_ptr<CExtFibMeta>& record, const SExtFibAttachSpec& spec) {
  if (spec.identity) return spec.identity->ToString();
  return record && record->GetExtFibPath() ? record->GetExtFibPath()->ToString() : std::string();
}

const char* open_bool_text(bool value) { return value ? "true" : "false"; }

void extfib_check_args(const std::shared_ptr<CExtFibMeta>& record, const std::shared_ptr<CStgInternal>& internals) {
  if (!record || !internals) throw exc::runtime_exc_t("nullptr");
}

}  // namespace

std::shared_ptr<IFib> CExtFib::Open(const std::shared_ptr<CExtFibMeta>& record,
                                    const std::shared_ptr<CStgInternal>& internals, const SExtFibAttachSpec& spec,
                                    bool readOnly) {
  extfib_check_args(record, internals);
  try {
    if (record->GetState() != kExtFibStateAttached)
      throw exc::runtime_exc_t("The external FIB has no replicated file system object.");
    return std::make_shared<CExtFib>(SyncOnOpen(record, internals, spec, readOnly));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open external FIB. FIB: [%1]. replicated file: [%2].", record->GetName(),
                            extfib_path_text(record, spec), e);
  }
}

std::shared_ptr<IFib> CExtFib::BeginUpdate(const std::shared_ptr<CExtFibMeta>& record,
                                           const std::shared_ptr<CStgInternal>& internals,
                                           const SExtFibAttachSpec& spec) {
  extfib_check_args(record, internals);
  try {
    const SExtFibObjects objects = Attach(record, internals, spec);
    record->GetFibContentMeta().SetUpdateInProgress();
    internals->GetMeta().Flush(true, "FIB update status is changed");
    return std::make_shared<CExtFib>(objects);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to start update of the external FIB. FIB: [%1]. File: [%2].", record->GetName(),
                            extfib_path_text(record, spec), e);
  }
}

SExtFibObjects CExtFib::Attach(const std::shared_ptr<CExtFibMeta>& record,
                               const std::shared_ptr<CStgInternal>& internals, const SExtFibAttachSpec& spec) {
  if (record->GetState() == kExtFibStateCreating) {
    logging::channels::stg().warning(
        "Last attempt to create external FIB was not completed. Removing replicated file if it exists. File: [%1].",
        extfib_path_text(record, spec));
    internals->GetExtFsFactory()->DeleteFile(extfib_identity_of(record, spec));
    record->SetState(kExtFibStateNoFile);
  }
  const std::int32_t state = record->GetState();
  if (state == kExtFibStateNoFile) return Create(record, internals, spec);
  if (state == kExtFibStateAttached) return SyncOnOpen(record, internals, spec, false);
  throw exc::runtime_exc_t(
      "Unexpected state of the file attached to the external FIB. FIB: [%1]. File: [%2]. State: [%3].",
      record->GetName(), extfib_path_text(record, spec), util::to_str(state));
}

SExtFibObjects CExtFib::Create(const std::shared_ptr<CExtFibMeta>& record,
                               const std::shared_ptr<CStgInternal>& internals, const SExtFibAttachSpec& spec) {
  const std::string modeText = ExtFibImportModeToString(spec.importMode);
  logging::trace_t scope(logging::channels::stg(), util::str_format("Creating new ext. FIB [%1]. Import mode: [%2].",
                                                                    record->GetName(), modeText));
  const std::shared_ptr<shared::IExtFsFactory> factory = internals->GetExtFsFactory();
  const shared::CExtFibIdentity& identity = extfib_identity_of(record, spec);
  const bool exists = factory->IsFileExist(identity);
  logging::channels::stg().info(util::str_format("Is replicated file exists: [%1]", open_bool_text(exists)));
  SExtFibObjects objects{nullptr, record, internals};
  if (spec.importMode == kExtFibImportZeroFilled || spec.importMode == kExtFibImportIndex) {
    objects.file = factory->OpenExistingFile(identity, shared::ERwAccessSameAsStg);
    if (!objects.file)
      throw exc::runtime_exc_t(
          "The external FIB creation spec. requires existence of the imported file. File [%1] does not exist. Import "
          "mode: [%2]",
          extfib_path_text(record, spec), modeText);
    SyncExtFibWithFile(record, objects.file, internals, spec.importMode == kExtFibImportZeroFilled);
  } else if (spec.importMode == kExtFibImportSignedChanges) {
    if (exists) throw exc::runtime_exc_t("There are VM files created by another job.");
    // Committed before the file exists: an interrupted creation is rolled back by the next attach.
    record->SetState(kExtFibStateCreating);
    internals->GetMeta().Flush(true, "Creation of the ext. FIB");
    logging::channels::stg().info(
        util::str_format("Creating replicated file. Specified file size: [%1].", spec.fileSize));
    objects.file = factory->CreateNewFile(identity, spec.fileSize);
    if (!objects.file) throw exc::runtime_exc_t("nullptr");
    SyncExtFibWithFile(record, objects.file, internals, true);
  } else {
    throw exc::runtime_exc_t("Unexpected mode of the external FIB import: [%1]", modeText);
  }
  record->SetState(kExtFibStateAttached);
  scope.finish_with_message("New ext. FIB was constructed");
  return objects;
}

SExtFibObjects CExtFib::SyncOnOpen(const std::shared_ptr<CExtFibMeta>& record,
                                   const std::shared_ptr<CStgInternal>& internals, const SExtFibAttachSpec& spec,
                                   bool readOnly) {
  try {
    logging::trace_t scope(logging::channels::stg(),
                           "Synchronizing metadata of the external FIB with the actual file state.");
    SExtFibObjects objects{nullptr, record, internals};
    objects.file = internals->GetExtFsFactory()->OpenExistingFile(
        extfib_identity_of(record, spec), readOnly ? shared::EReadOnly : shared::EReadWriteAccess);
    if (!objects.file)
      throw exc::runtime_exc_t("External FIB refers to non-existing file. FIB: [%1]. File: [%2].", record->GetName(),
                               extfib_path_text(record, spec));
    if (record->GetFibContentMeta().IsUpdateInProgress())
      RepairUncommitted(record, internals, objects.file);
    else
      CheckSizeOnOpen(record, internals, objects.file, spec);
    if (!readOnly && objects.file->IsExpandRequired(spec.fileSize)) {
      logging::channels::stg().info(
          util::str_format("Disk expansion is required prior to patch, disk '%1', new size '%2', current size '%3'",
                           record->GetName(), spec.fileSize, objects.file->GetSize()));
      objects.file->SetSize(spec.fileSize);
      SyncExtFibWithFile(record, objects.file, internals, true);
    }
    scope.finish_with_message("Meta - synchronization was completed.");
    return objects;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to synchronize metadata of the external FIB with the actual state of replicated file. FIB: [%1]. "
        "File: [%2].",
        record->GetName(), extfib_path_text(record, spec), e);
  }
}

void CExtFib::RepairUncommitted(const std::shared_ptr<CExtFibMeta>& record,
                                const std::shared_ptr<CStgInternal>& internals,
                                const std::shared_ptr<shared::IExtFile>& file) {
  logging::channels::stg().warning(
      "Update of the external FIB was not completed last time FIB was opened. Synchronization of uncommitted blocks "
      "is required.");
  SyncExtFibWithFile(record, file, internals, false);
  std::list<std::uint64_t> pending;
  record->GetFibContentMeta().GetPendingCommitBlocks(pending);
  logging::channels::stg().info(util::str_format("There are [%1] commit-pending blocks.", pending.size()));
  IndexExtFibBlocks(pending, record, file, internals);
}

void CExtFib::CheckSizeOnOpen(const std::shared_ptr<CExtFibMeta>& record,
                              const std::shared_ptr<CStgInternal>& internals,
                              const std::shared_ptr<shared::IExtFile>& file, const SExtFibAttachSpec& spec) {
  const std::uint64_t fileSize = file->GetSize();
  const std::uint64_t fibSize = record->GetFibContentMeta().GetFibSize();
  if (fileSize == fibSize) {
    logging::channels::stg().info("The external FIB metadata is up-to-date.");
    return;
  }
  logging::channels::stg().warning("Actual size of the file [%1] and it's size in catalog [%2] are different.",
                                   fileSize, fibSize);
  if (spec.importMode == kExtFibImportZeroFilled || spec.importMode == kExtFibImportIndex) {
    SyncExtFibWithFile(record, file, internals, spec.importMode == kExtFibImportZeroFilled);
    return;
  }
  if (spec.importMode != kExtFibImportSignedChanges)
    throw exc::runtime_exc_t("Unexpected mode of the external FIB import: [%1]",
                             ExtFibImportModeToString(spec.importMode));
  std::list<std::uint64_t> blocks;
  if (!IsCtrlFile(fileSize, record, internals, blocks))
    throw exc::runtime_exc_t(
        "The declared size of the external FIB [%1] and the actual size of replicated file are different [%2].",
        fibSize, fileSize);
  const std::string text = util::str_format(
      "Found small FIB [%1] probably updated incorrectly during V3 fail-over. Re-sync will be performed.",
      record->GetName());
  logging::channels::stg().info(text);
  std::cout << text << std::endl;
  IndexExtFibBlocks(blocks, record, file, internals);
}

bool CExtFib::IsCtrlFile(std::uint64_t fileSize, const std::shared_ptr<CExtFibMeta>& record,
                         const std::shared_ptr<CStgInternal>& internals, std::list<std::uint64_t>& blocks) {
  const auto blockSize = static_cast<std::uint64_t>(internals->GetMeta().GetStgFormat()->GetStdBlockSize());
  if (fileSize >= blockSize) {
    logging::channels::stg().info(util::str_format(
        "This is not a ctrl file: the size of the replicated file [%1] exceeds block size [%2].", fileSize, blockSize));
    return false;
  }
  const std::uint64_t fibSize = record->GetFibContentMeta().GetFibSize();
  if (fibSize >= blockSize) {
    logging::channels::stg().info(util::str_format(
        "This is not a ctrl. file: the size of the FIB [%1] exceeds block size [%2].", fibSize, blockSize));
    return false;
  }
  const std::string name = record->GetName();
  if (!util::str_is_ends_with(name, "vmdk")) {
    logging::channels::stg().info(util::str_format("This is not a ctrl. file: invalid extension [%1].", name));
    return false;
  }
  blocks.push_back(0);
  return true;
}

void CExtFib::Resync(const std::shared_ptr<CExtFibMeta>& record, const std::shared_ptr<CStgInternal>& internals) {
  extfib_check_args(record, internals);
  SExtFibAttachSpec spec;
  spec.importMode = kExtFibImportIndex;
  spec.identity = record->GetExtFibPath();
  spec.fileSize = 0;
  Attach(record, internals, spec);
  internals->GetMeta().Flush(true, "External FIB re-sync");
}

void CExtFib::FullResync(const std::shared_ptr<CExtFibMeta>& record, const std::shared_ptr<CStgInternal>& internals,
                         std::int32_t progressKind, io::IInOut* console) {
  extfib_check_args(record, internals);
  SExtFibAttachSpec spec;
  const std::shared_ptr<shared::IExtFile> file =
      internals->GetExtFsFactory()->OpenExistingFile(extfib_identity_of(record, spec), shared::EReadOnly);
  if (!file)
    throw exc::runtime_exc_t("External FIB refers to non-existing file. FIB: [%1]. File: [%2].", record->GetName(),
                             extfib_path_text(record, spec));
  const std::uint64_t size = file->GetSize();
  logging::channels::stg().info(util::str_format("File size: [%1]", size));
  const std::shared_ptr<progress::progress_base_t> progress =
      progress::create_progress(size, progressKind, true, console);
  IndexExtFibFile(record, file, internals, progress);
  record->SetState(kExtFibStateAttached);
  internals->GetMeta().Flush(true, "Full resync of the external FIB");
  progress->Finish();
}

void CExtFib::ImportMeta(const std::shared_ptr<CExtFibMeta>& record,
                         const std::shared_ptr<cnt::CPropsDictionary>& props, std::uint64_t fibSize,
                         const std::shared_ptr<digest::digests_array_t>& digests,
                         const std::shared_ptr<CStgInternal>& internals) {
  extfib_check_args(record, internals);
  ImportExtFibDigests(record, fibSize, digests, internals);
  record->SetState(kExtFibStateAttached);
  record->SetProperties(props);
  internals->GetMeta().Flush(true, "Import of the external FIB");
}

void CExtFib::ClearMeta(const std::shared_ptr<CExtFibMeta>& record, const std::shared_ptr<CStgInternal>& internals) {
  extfib_check_args(record, internals);
  logging::channels::stg().trace("Clearing external FIB metadata...");
  record->SetState(kExtFibStateNoFile);
  record->GetFibContentMeta().ClearUpdateInProgress();
  internals->GetMeta().Flush(true, "Ext. FIB metadata was cleared");
}

void CExtFib::DeleteReplicatedFile(const std::shared_ptr<CExtFibMeta>& record,
                                   const std::shared_ptr<CStgInternal>& internals) {
  extfib_check_args(record, internals);
  SExtFibAttachSpec spec;
  logging::channels::stg().trace(
      util::str_format("Deleting replicated file object. File: [%1].", extfib_path_text(record, spec)));
  internals->GetExtFsFactory()->DeleteFile(extfib_identity_of(record, spec));
  ClearMeta(record, internals);
}

}  // namespace stglib::tstg
