// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/pod/remote_call.h"
#include "StgLib/stglib/tstg/folder.h"

namespace stglib::pod {

// A folder of a storage the service holds. Holds only the remote object; each carried operation
// is one call, and what it answers with an object id becomes a new proxy on the same connection.
// The external-FIB and import operations are not carried: they throw and send nothing.
class CProxyFolder : public tstg::IFolder {
 public:
  static constexpr const char* kClassName = "Folder";

  explicit CProxyFolder(class_invoker_ptr_t remote) : m_remote(std::move(remote)) {}
  CProxyFolder(const CProxyFolder&) = delete;
  CProxyFolder& operator=(const CProxyFolder&) = delete;

  std::shared_ptr<tstg::IFolder> GetSubfolder(const std::string& name) override;
  std::shared_ptr<tstg::IFolder> CreateSubfolder(const std::string& name) override;
  // "BlockSize" is a u64 here.
  std::uint64_t GetStgStdBlockSize() override;
  // The items read before a damaged listing ends stay appended.
  void EnumItems(std::vector<tstg::SStgItemInfo>& items) override;
  CStgItemPath GetPath() override;

  // "RestoreInfo" is sent only for a given restore info. The FIB proxy carries none of the
  // internal FIB's own operations: they throw when called.
  std::shared_ptr<tstg::IIntFib> BeginIntFIBWrite(const std::string& name,
                                                  const std::shared_ptr<shared::CFibSrcRestoreInfo>& undirInfo,
                                                  const std::shared_ptr<tstg::SFibRecordOptions>& options) override;
  std::shared_ptr<tstg::IFib> BeginExtFIBWrite(const std::string& name, const tstg::SExtFibAttachSpec& spec) override;
  // An empty summary still sends "FibSummary", in its form for none.
  std::shared_ptr<tstg::IPatch> BeginPatchWrite(const std::string& name, const std::shared_ptr<tstg::IFibSummary>& fib,
                                                const std::shared_ptr<tstg::SFibRecordOptions>& options) override;
  std::shared_ptr<tstg::IIncrement> BeginIncrementWrite(
      const std::string& name, const std::shared_ptr<tstg::SFibRecordOptions>& options) override;
  std::shared_ptr<tstg::IIncrement> BeginNewIncrementWrite(
      const std::string& name, std::uint64_t fibSize, const std::shared_ptr<cnt::CPropsDictionary>& props,
      const std::shared_ptr<tstg::SFibRecordOptions>& options) override;

  void SyncExtFibContent(const std::string& name) override;
  void ImportAsExtFib(const std::string& name, const std::shared_ptr<shared::CExtFibIdentity>& identity,
                      std::int32_t progressKind, io::IInOut* console) override;
  void ImportExtFibMeta(const std::string& name, const std::shared_ptr<shared::CExtFibIdentity>& identity,
                        const std::shared_ptr<cnt::CPropsDictionary>& props, std::uint64_t fibSize,
                        const std::shared_ptr<digest::digests_array_t>& digests) override;
  std::shared_ptr<tstg::CExtFibImporter> BeginExtFibMetaImport(const std::string& name) override;
  void ImportToIntFib(const std::string& name, const std::shared_ptr<shared::CExtFibIdentity>& source,
                      std::int32_t progressKind, io::IInOut* console) override;

  bool IsContainItem(const std::string& name) override;
  // Always true: the service does not tell, and an item in use must never be taken for one left.
  bool IsItemOpen(const std::string& name) override;
  std::shared_ptr<tstg::IFibSummary> FindFib(const std::string& name) override;
  // Only the flag crosses: a found patch is an empty marker.
  std::shared_ptr<tstg::CPatchSummary> FindPatch(const std::string& name) override;

  // "FibInfo" is sent only for a given restore info.
  void SetIntFibUndirInfo(const std::string& name,
                          const std::shared_ptr<shared::CFibSrcRestoreInfo>& undirInfo) override;
  void ExportExtFibMeta(const std::string& name, std::uint64_t& fibSize, std::shared_ptr<cnt::CPropsDictionary>& props,
                        std::shared_ptr<digest::digests_array_t>& digests) override;
  void EraseExtFibMeta(const std::string& name) override;
  void TransformIncrementToIntFIB(const std::string& name) override;

  std::shared_ptr<shared::IFileLayer> TryOpenFileLayer(const std::string& name, bool readOnly) override;

  void DeleteItems() override;
  void Delete(const std::string& name) override;
  void RenameItem(const std::string& name, const std::string& newName) override;

  std::shared_ptr<tstg::IFib> OpenExtFibByName(const std::string& name, bool readOnly) override;

 private:
  std::uint64_t CallForObjId(const std::string& method, const protocol::args_ptr_t& args);

  const class_invoker_ptr_t m_remote;
};

}  // namespace stglib::pod
