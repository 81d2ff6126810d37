// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/apartments/sta_backup_apartment.h"

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/stg_item_path.h"
#include "backup/apartments/apartment_stg_ops.h"
#include "backup/recorders/brecorder_factory.h"
#include "backup/recorders/synth_b_recorder.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/hex_str.h"
#include "io/digest/file_signature.h"
#include "logging/channels.h"
#include "restore/file_restore_stream.h"
#include "restore/rp_spec.h"

namespace backup {

CStaBackupApartment::CStaBackupApartment() {
  logging::channels::stg().info(
      util::str_format("STA backup apartment is created, id '%1'.", util::to_hex_str(static_cast<const void*>(this))));
}

CStaBackupApartment::~CStaBackupApartment() {
  try {
    logging::channels::stg().info(
        util::str_format("STA backup apartment is closed, id '%1'.", util::to_hex_str(static_cast<const void*>(this))));
  } catch (const std::exception&) {
    // A destructor never throws; the line is all that is lost.
  }
}

std::shared_ptr<IBRecorder> CStaBackupApartment::InitBRecorder(const std::shared_ptr<IBackupSpec>& spec,
                                                               io::IInOut& console,
                                                               const apartment_throttling_t& throttling) {
  logging::channels::stg().info("Creating backup recorder in STA backup apartment.");
  return CreateBRecorder(spec, std::make_shared<stglib::cache::CStgsCache>(), &console, throttling);
}

std::shared_ptr<ISynthBRecorder> CStaBackupApartment::OpenSynthBRecorder(
    const stglib::CStgItemPath& itemPath, const std::shared_ptr<stglib::CStgItemPath>& linkPath, io::IInOut& console,
    const apartment_throttling_t& throttling) {
  return CreateSynthBRecorder(itemPath, ToLinkedItemPath(linkPath), &console, throttling,
                              std::make_shared<stglib::cache::CStgsCache>());
}

std::shared_ptr<stglib::shared::IFileRestorePoint> CStaBackupApartment::CreateFileRestorePoint(
    const std::string& filePath, const std::shared_ptr<restore::CRPSpec>& spec,
    const apartment_throttling_t& throttling) {
  // The stream goes on return; the restore point it holds lives on with the caller.
  return CreateFileRestoreStream(filePath, spec, throttling)->GetRestorePoint();
}

std::shared_ptr<restore::IFileRestoreStream> CStaBackupApartment::CreateFileRestoreStream(
    const std::string& filePath, const std::shared_ptr<restore::CRPSpec>& spec,
    const apartment_throttling_t& throttling) {
  return restore::CreateFileRestoreStream(filePath, spec, throttling);
}

std::shared_ptr<stglib::cache::CStgsCache> CStaBackupApartment::GetStgsCache() {
  return std::make_shared<stglib::cache::CStgsCache>();
}

std::shared_ptr<digest::file_signature_t> CStaBackupApartment::GetExtFibSignature(
    const stglib::CKolvafsLink& link, const apartment_throttling_t& throttling) {
  return CExtFibSignatureOp(link, std::make_shared<stglib::cache::CStgsCache>(), throttling).Export();
}

void CStaBackupApartment::EraseExtFibSignature(const stglib::CKolvafsLink& link,
                                               const apartment_throttling_t& throttling) {
  CExtFibSignatureOp(link, std::make_shared<stglib::cache::CStgsCache>(), throttling).Erase();
}

bool CStaBackupApartment::IsItemExistInRestorePoint(const std::string& item,
                                                    const std::shared_ptr<restore::CRPSpec>& spec,
                                                    const apartment_throttling_t& throttling) {
  return CRestorePointItemCheck(spec->GetItemPaths(), std::make_shared<stglib::cache::CStgsCache>(), throttling)
      .IsItemExist(item);
}

std::string CStaBackupApartment::GetStgStat(const std::string& stgPath, const apartment_throttling_t& throttling) {
  return GetStgStatUncached(stgPath, throttling);
}

void CStaBackupApartment::RunSynchronized(ISynchronizedOperation& operation) {
  operation.Run(std::make_shared<stglib::cache::CStgsCache>());
}

void CStaBackupApartment::InvokePodObject(const std::shared_ptr<stglib::pod::protocol::CArgsContainer>&,
                                          const std::shared_ptr<stglib::pod::protocol::CArgsContainer>&,
                                          std::uint64_t) {
  throw exc::runtime_exc_t("CStaBackupApartment::InvokePodObject is not implemented.");
}

}  // namespace backup
