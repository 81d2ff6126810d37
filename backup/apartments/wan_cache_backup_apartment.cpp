// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/apartments/wan_cache_backup_apartment.h"

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_open_routines.h"
#include "backup/apartments/apartment_stg_ops.h"
#include "backup/recorders/brecorder_factory.h"
#include "backup/recorders/synth_b_recorder.h"
#include "core/exc/exceptions.h"
#include "io/digest/file_signature.h"
#include "restore/file_restore_stream.h"
#include "restore/rp_spec.h"

namespace backup {

CWanCacheBackupApartment::CWanCacheBackupApartment() : m_cache(std::make_shared<stglib::cache::CStgsCache>()) {}

std::shared_ptr<IBRecorder> CWanCacheBackupApartment::InitBRecorder(const std::shared_ptr<IBackupSpec>& spec,
                                                                    io::IInOut& console,
                                                                    const apartment_throttling_t& throttling) {
  return CreateBRecorder(spec, m_cache, &console, throttling);
}

std::shared_ptr<ISynthBRecorder> CWanCacheBackupApartment::OpenSynthBRecorder(
    const stglib::CStgItemPath& itemPath, const std::shared_ptr<stglib::CStgItemPath>& linkPath, io::IInOut& console,
    const apartment_throttling_t& throttling) {
  return CreateSynthBRecorder(itemPath, ToLinkedItemPath(linkPath), &console, throttling, m_cache);
}

void CWanCacheBackupApartment::CloseStg(const stglib::CStgPath& path) {
  if (m_cache->Contains(path)) m_cache->CloseStorage(path);
}

void CWanCacheBackupApartment::ResetStgsCache() { m_cache = std::make_shared<stglib::cache::CStgsCache>(); }

std::shared_ptr<stglib::shared::IFileRestorePoint> CWanCacheBackupApartment::CreateFileRestorePoint(
    const std::string& filePath, const std::shared_ptr<restore::CRPSpec>& spec,
    const apartment_throttling_t& throttling) {
  return CreateFileRestoreStream(filePath, spec, throttling)->GetRestorePoint();
}

std::shared_ptr<restore::IFileRestoreStream> CWanCacheBackupApartment::CreateFileRestoreStream(
    const std::string& filePath, const std::shared_ptr<restore::CRPSpec>& spec,
    const apartment_throttling_t& throttling) {
  return restore::CreateFileRestoreStreamCached(filePath, spec, m_cache, throttling);
}

std::shared_ptr<digest::file_signature_t> CWanCacheBackupApartment::GetExtFibSignature(
    const stglib::CKolvafsLink& link, const apartment_throttling_t& throttling) {
  return CExtFibSignatureOp(link, m_cache, throttling).Export();
}

void CWanCacheBackupApartment::EraseExtFibSignature(const stglib::CKolvafsLink& link,
                                                    const apartment_throttling_t& throttling) {
  CExtFibSignatureOp(link, m_cache, throttling).Erase();
}

bool CWanCacheBackupApartment::IsItemExistInRestorePoint(const std::string& item,
                                                         const std::shared_ptr<restore::CRPSpec>& spec,
                                                         const apartment_throttling_t& throttling) {
  return CRestorePointItemCheck(spec->GetItemPaths(), m_cache, throttling).IsItemExist(item);
}

std::string CWanCacheBackupApartment::GetStgStat(const std::string& stgPath, const apartment_throttling_t& throttling) {
  return GetStgStatUncached(stgPath, throttling);
}

void CWanCacheBackupApartment::OpenStgForWrite(const std::string& itemPath, const apartment_throttling_t& throttling) {
  stglib::OpenStorageForWrite(stglib::CStgItemPath(itemPath).GetStgPath(), m_cache, throttling);
}

void CWanCacheBackupApartment::OpenStgForRead(const std::string& itemPath, const apartment_throttling_t& throttling) {
  stglib::OpenStorageForRead(stglib::CStgItemPath(itemPath), m_cache, throttling);
}

void CWanCacheBackupApartment::RunSynchronized(ISynchronizedOperation& operation) { operation.Run(m_cache); }

void CWanCacheBackupApartment::InvokePodObject(const std::shared_ptr<stglib::pod::protocol::CArgsContainer>&,
                                               const std::shared_ptr<stglib::pod::protocol::CArgsContainer>&,
                                               std::uint64_t) {
  throw exc::runtime_exc_t("CWanCacheBackupApartment::InvokePodObject is not implemented.");
}

}  // namespace backup
