// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/apartments/mta/mta_restore_point_proxy.h"

#include "StgLib/stglib/stg_path.h"
#include "backup/apartments/mta/mta_proxy.h"
#include "core/exc/exceptions.h"

namespace backup {

CMtaFileRestorePointProxy::CMtaFileRestorePointProxy(std::shared_ptr<synch::CMtaLock> lock,
                                                     std::shared_ptr<stglib::shared::IFileRestorePoint> restorePoint)
    : m_lock(std::move(lock)), m_restorePoint(std::move(restorePoint)) {}

CMtaFileRestorePointProxy::~CMtaFileRestorePointProxy() {
  mta::ReleaseUnderLock(m_lock, "Failed to destroy MtaFileRestorePointProxy through MTA lock.", m_restorePoint);
}

std::string CMtaFileRestorePointProxy::GetFileName() { return m_restorePoint->GetFileName(); }

std::uint64_t CMtaFileRestorePointProxy::GetStdBlockSize() { return m_restorePoint->GetStdBlockSize(); }

std::uint64_t CMtaFileRestorePointProxy::GetTotalBlocksNum() { return m_restorePoint->GetTotalBlocksNum(); }

std::uint64_t CMtaFileRestorePointProxy::GetArchBlocksNum() { return m_restorePoint->GetArchBlocksNum(); }

std::uint64_t CMtaFileRestorePointProxy::GetArchBlocksTotalSize() { return m_restorePoint->GetArchBlocksTotalSize(); }

std::uint64_t CMtaFileRestorePointProxy::GetFileSize() { return m_restorePoint->GetFileSize(); }

std::shared_ptr<cnt::CPropsDictionary> CMtaFileRestorePointProxy::GetProps() { return m_restorePoint->GetProps(); }

std::shared_ptr<cnt::CPropsDictionary> CMtaFileRestorePointProxy::GetBackupMeta() {
  return m_restorePoint->GetBackupMeta();
}

void CMtaFileRestorePointProxy::SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) {
  mta::LockedCall(m_lock, [&] { m_restorePoint->SetProps(props); });
}

bool CMtaFileRestorePointProxy::IsBlockInitialized(std::uint64_t blockId) {
  return m_restorePoint->IsBlockInitialized(blockId);
}

bool CMtaFileRestorePointProxy::IsBlockSparse(std::uint64_t blockId) { return m_restorePoint->IsBlockSparse(blockId); }

void CMtaFileRestorePointProxy::GetBlockDigest(std::uint64_t blockId, std::vector<char>& digest) {
  mta::LockedCall(m_lock, [&] { m_restorePoint->GetBlockDigest(blockId, digest); });
}

void CMtaFileRestorePointProxy::FillThinAllocationTable(const std::shared_ptr<cnt::CBlocksBitMask>& table) {
  mta::LockedCall(m_lock, [&] { m_restorePoint->FillThinAllocationTable(table); });
}

std::shared_ptr<digest::digests_array_t> CMtaFileRestorePointProxy::GetDigests() {
  return mta::LockedCall(m_lock, [&] { return m_restorePoint->GetDigests(); });
}

io::block::fib_block_ref_t CMtaFileRestorePointProxy::ReadBlock(std::uint64_t blockId) { return ReadBlock(blockId, 0); }

io::block::fib_block_ref_t CMtaFileRestorePointProxy::ReadBlock(std::uint64_t blockId, std::uint32_t mode) {
  return mta::LockedCall(m_lock, [&] { return m_restorePoint->ReadBlock(blockId, mode); });
}

void CMtaFileRestorePointProxy::ReadDataInBlock(std::uint64_t, std::uint64_t, std::uint64_t, void*) {
  throw exc::runtime_exc_t("CMtaFileRestorePointProxy::ReadDataInBlock is not implemented.");
}

bool CMtaFileRestorePointProxy::IsCompleted() { return m_restorePoint->IsCompleted(); }

std::shared_ptr<stglib::shared::CFibSrcRestoreInfo> CMtaFileRestorePointProxy::GetFibSrcRestoreInfo() {
  return m_restorePoint->GetFibSrcRestoreInfo();
}

std::shared_ptr<digest::file_signature_t> CMtaFileRestorePointProxy::GetSignature() {
  return mta::LockedCall(m_lock, [&] { return m_restorePoint->GetSignature(); });
}

std::shared_ptr<digest::file_signature_t> CMtaFileRestorePointProxy::RecalcDigests(
    stglib::shared::IRecalcProgressSource& progressSource, std::uint64_t& total) {
  return mta::LockedCall(m_lock, [&] { return m_restorePoint->RecalcDigests(progressSource, total); });
}

std::shared_ptr<digest::file_signature_t> CMtaFileRestorePointProxy::SynthesizeFullSignature(
    const std::shared_ptr<digest::file_signature_t>& fullSignature) {
  return mta::LockedCall(m_lock, [&] { return m_restorePoint->SynthesizeFullSignature(fullSignature); });
}

void CMtaFileRestorePointProxy::GetMissingKeySetIds(stglib::shared::keyset_id_set_t& ids) {
  m_restorePoint->GetMissingKeySetIds(ids);
}

crypto::CRestoreKeySetCollection& CMtaFileRestorePointProxy::GetKeySetCollection() {
  return m_restorePoint->GetKeySetCollection();
}

void CMtaFileRestorePointProxy::AddKeySet(const std::shared_ptr<crypto::CKeySet>& keySet) {
  mta::LockedCall(m_lock, [&] { m_restorePoint->AddKeySet(keySet); });
}

void CMtaFileRestorePointProxy::AddAuxiliaryKeySet(const std::shared_ptr<crypto::CKeySet>& keySet) {
  mta::LockedCall(m_lock, [&] { m_restorePoint->AddAuxiliaryKeySet(keySet); });
}

std::shared_ptr<cnt::CBlocksBitMask> CMtaFileRestorePointProxy::GetInitializedBlocksMask() {
  return mta::LockedCall(m_lock, [&] { return m_restorePoint->GetInitializedBlocksMask(); });
}

std::shared_ptr<cnt::CBlocksBitMask> CMtaFileRestorePointProxy::GetArchBlocksMask() {
  return mta::LockedCall(m_lock, [&] { return m_restorePoint->GetArchBlocksMask(); });
}

void CMtaFileRestorePointProxy::GetInitializedBlocksInfo(std::vector<SBlockInitInfo>&) {
  throw exc::runtime_exc_t("Not implemented.");
}

void CMtaFileRestorePointProxy::UpdateFileSize(std::uint64_t newSize, bool final) {
  mta::LockedCall(m_lock, [&] { m_restorePoint->UpdateFileSize(newSize, final); });
}

std::uint16_t CMtaFileRestorePointProxy::AddRestoreLayer(const std::shared_ptr<stglib::shared::IRestoreLayer>& layer) {
  return mta::LockedCall(m_lock, [&] { return m_restorePoint->AddRestoreLayer(layer); });
}

void CMtaFileRestorePointProxy::SetBlockDescriptor(std::uint64_t blockId,
                                                   const stglib::shared::SBlockRestoreDescriptor& descriptor) {
  mta::LockedCall(m_lock, [&] { m_restorePoint->SetBlockDescriptor(blockId, descriptor); });
}

void CMtaFileRestorePointProxy::SetCompleted(const std::shared_ptr<stglib::shared::CFibSrcRestoreInfo>& info) {
  mta::LockedCall(m_lock, [&] { m_restorePoint->SetCompleted(info); });
}

bool CMtaFileRestorePointProxy::IsFileSizeFinal() {
  return mta::LockedCall(m_lock, [&] { return m_restorePoint->IsFileSizeFinal(); });
}

std::shared_ptr<crypto::CRestoreKeySetCollection> CMtaFileRestorePointProxy::GetSharedKeySetCollection() {
  return mta::LockedCall(m_lock, [&] { return m_restorePoint->GetSharedKeySetCollection(); });
}

void CMtaFileRestorePointProxy::SetBlocksDescriptors(
    const std::shared_ptr<stglib::shared::CBlockRestoreDescriptorsList>&) {
  throw exc::runtime_exc_t("CMtaFileRestorePointProxy::SetBlocksDescriptors is not implemented.");
}

void CMtaFileRestorePointProxy::GetBlocksStgPaths(const std::vector<std::uint64_t>& blockIds,
                                                  std::vector<stglib::CStgPath>& paths) {
  mta::LockedCall(m_lock, [&] { m_restorePoint->GetBlocksStgPaths(blockIds, paths); });
}

std::shared_ptr<stglib::shared::CBlockRestoreDescriptorsArray> CMtaFileRestorePointProxy::GetBlockDescriptors() {
  return mta::LockedCall(m_lock, [&] { return m_restorePoint->GetBlockDescriptors(); });
}

}  // namespace backup
