#include "backup/mta_restore_point_proxy.h"

#include "StgLib/stglib/stg_path.h"
#include "core/exc/exceptions.h"
#include "core/synch/mta_lock.h"
#include "logging/channels.h"

namespace backup {

namespace {

// Runs the call on the wrapped restore point with the MTA lock held, also when it throws.
template <typename F>
auto locked(const std::shared_ptr<synch::CMtaLock>& lock, F&& call) {
  const synch::CMtaLockGuard guard(lock);
  return call();
}

}  // namespace

CMtaFileRestorePointProxy::CMtaFileRestorePointProxy(std::shared_ptr<synch::CMtaLock> lock,
                                                     std::shared_ptr<stglib::shared::IFileRestorePoint> restorePoint)
    : m_lock(std::move(lock)), m_restorePoint(std::move(restorePoint)) {}

CMtaFileRestorePointProxy::~CMtaFileRestorePointProxy() {
  try {
    const synch::CMtaLockGuard guard(m_lock);
    m_restorePoint.reset();
  } catch (const std::exception& e) {
    try {
      logging::channels::stg().error_exc("Failed to destroy MtaFileRestorePointProxy through MTA lock.", e);
    } catch (const std::exception&) {
      // Nothing may leave a destructor.
    }
  }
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
  locked(m_lock, [&] { m_restorePoint->SetProps(props); });
}

bool CMtaFileRestorePointProxy::IsBlockInitialized(std::uint64_t blockId) {
  return m_restorePoint->IsBlockInitialized(blockId);
}

bool CMtaFileRestorePointProxy::IsBlockSparse(std::uint64_t blockId) { return m_restorePoint->IsBlockSparse(blockId); }

void CMtaFileRestorePointProxy::GetBlockDigest(std::uint64_t blockId, std::vector<char>& digest) {
  locked(m_lock, [&] { m_restorePoint->GetBlockDigest(blockId, digest); });
}

void CMtaFileRestorePointProxy::FillThinAllocationTable(const std::shared_ptr<cnt::CBlocksBitMask>& table) {
  locked(m_lock, [&] { m_restorePoint->FillThinAllocationTable(table); });
}

std::shared_ptr<digest::digests_array_t> CMtaFileRestorePointProxy::GetDigests() {
  return locked(m_lock, [&] { return m_restorePoint->GetDigests(); });
}

io::block::fib_block_ref_t CMtaFileRestorePointProxy::ReadBlock(std::uint64_t blockId) { return ReadBlock(blockId, 0); }

io::block::fib_block_ref_t CMtaFileRestorePointProxy::ReadBlock(std::uint64_t blockId, std::uint32_t mode) {
  return locked(m_lock, [&] { return m_restorePoint->ReadBlock(blockId, mode); });
}

void CMtaFileRestorePointProxy::ReadDataInBlock(std::uint64_t, std::uint64_t, std::uint64_t, void*) {
  throw exc::runtime_exc_t("CMtaFileRestorePointProxy::ReadDataInBlock is not implemented.");
}

bool CMtaFileRestorePointProxy::IsCompleted() { return m_restorePoint->IsCompleted(); }

std::shared_ptr<stglib::shared::CFibSrcRestoreInfo> CMtaFileRestorePointProxy::GetFibSrcRestoreInfo() {
  return m_restorePoint->GetFibSrcRestoreInfo();
}

std::shared_ptr<digest::file_signature_t> CMtaFileRestorePointProxy::GetSignature() {
  return locked(m_lock, [&] { return m_restorePoint->GetSignature(); });
}

std::shared_ptr<digest::file_signature_t> CMtaFileRestorePointProxy::RecalcDigests(
    stglib::shared::IRecalcProgressSource& progressSource, std::uint64_t& total) {
  return locked(m_lock, [&] { return m_restorePoint->RecalcDigests(progressSource, total); });
}

std::shared_ptr<digest::file_signature_t> CMtaFileRestorePointProxy::SynthesizeFullSignature(
    const std::shared_ptr<digest::file_signature_t>& fullSignature) {
  return locked(m_lock, [&] { return m_restorePoint->SynthesizeFullSignature(fullSignature); });
}

void CMtaFileRestorePointProxy::GetMissingKeySetIds(stglib::shared::keyset_id_set_t& ids) {
  m_restorePoint->GetMissingKeySetIds(ids);
}

crypto::CRestoreKeySetCollection& CMtaFileRestorePointProxy::GetKeySetCollection() {
  return m_restorePoint->GetKeySetCollection();
}

void CMtaFileRestorePointProxy::AddKeySet(const std::shared_ptr<crypto::CKeySet>& keySet) {
  locked(m_lock, [&] { m_restorePoint->AddKeySet(keySet); });
}

void CMtaFileRestorePointProxy::AddAuxiliaryKeySet(const std::shared_ptr<crypto::CKeySet>& keySet) {
  locked(m_lock, [&] { m_restorePoint->AddAuxiliaryKeySet(keySet); });
}

std::shared_ptr<cnt::CBlocksBitMask> CMtaFileRestorePointProxy::GetInitializedBlocksMask() {
  return locked(m_lock, [&] { return m_restorePoint->GetInitializedBlocksMask(); });
}

std::shared_ptr<cnt::CBlocksBitMask> CMtaFileRestorePointProxy::GetArchBlocksMask() {
  return locked(m_lock, [&] { return m_restorePoint->GetArchBlocksMask(); });
}

void CMtaFileRestorePointProxy::GetInitializedBlocksInfo(std::vector<SBlockInitInfo>&) {
  throw exc::runtime_exc_t("Not implemented.");
}

void CMtaFileRestorePointProxy::UpdateFileSize(std::uint64_t newSize, bool final) {
  locked(m_lock, [&] { m_restorePoint->UpdateFileSize(newSize, final); });
}

std::uint16_t CMtaFileRestorePointProxy::AddRestoreLayer(const std::shared_ptr<stglib::shared::IRestoreLayer>& layer) {
  return locked(m_lock, [&] { return m_restorePoint->AddRestoreLayer(layer); });
}

void CMtaFileRestorePointProxy::SetBlockDescriptor(std::uint64_t blockId,
                                                   const stglib::shared::SBlockRestoreDescriptor& descriptor) {
  locked(m_lock, [&] { m_restorePoint->SetBlockDescriptor(blockId, descriptor); });
}

void CMtaFileRestorePointProxy::SetCompleted(const std::shared_ptr<stglib::shared::CFibSrcRestoreInfo>& info) {
  locked(m_lock, [&] { m_restorePoint->SetCompleted(info); });
}

bool CMtaFileRestorePointProxy::IsFileSizeFinal() {
  return locked(m_lock, [&] { return m_restorePoint->IsFileSizeFinal(); });
}

std::shared_ptr<crypto::CRestoreKeySetCollection> CMtaFileRestorePointProxy::GetSharedKeySetCollection() {
  return locked(m_lock, [&] { return m_restorePoint->GetSharedKeySetCollection(); });
}

void CMtaFileRestorePointProxy::SetBlocksDescriptors(
    const std::shared_ptr<stglib::shared::CBlockRestoreDescriptorsList>&) {
  throw exc::runtime_exc_t("CMtaFileRestorePointProxy::SetBlocksDescriptors is not implemented.");
}

void CMtaFileRestorePointProxy::GetBlocksStgPaths(const std::vector<std::uint64_t>& blockIds,
                                                  std::vector<stglib::CStgPath>& paths) {
  locked(m_lock, [&] { m_restorePoint->GetBlocksStgPaths(blockIds, paths); });
}

std::shared_ptr<stglib::shared::CBlockRestoreDescriptorsArray> CMtaFileRestorePointProxy::GetBlockDescriptors() {
  return locked(m_lock, [&] { return m_restorePoint->GetBlockDescriptors(); });
}

}  // namespace backup
