// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/stg_item_info.h"
#include "StgLib/stglib/stg_item_path.h"

namespace cnt {
class CPropsDictionary;
}
namespace digest {
class digests_array_t;
}
namespace io {
class IInOut;
}
namespace stglib::shared {
class CExtFibIdentity;
class CFibSrcRestoreInfo;
class IFileLayer;
}  // namespace stglib::shared

namespace stglib::tstg {

class CExtFibImporter;
class CFolderMeta;
class CStgInternal;
class IDirElemMeta;
class IFib;
class IFibSummary;
class IIncrement;
class IIntFib;
class IPatch;
struct SExtFibAttachSpec;
struct SFibRecordOptions;

// Found by FindPatch: its only meaning is that an item of the name exists.
class CPatchSummary {};

// One folder of a storage's directory: lookup, listing, subfolders and the opening of its items
// by kind. The internal path filter of the storage library context hides denied items from the
// lookups and listings and refuses the operations on one named item.
class IFolder {
 public:
  virtual ~IFolder() = default;

  // "There is no subfolder with the specified name." when absent.
  virtual std::shared_ptr<IFolder> GetSubfolder(const std::string& name) = 0;
  // Creates the subfolder's record when absent; commits nothing.
  virtual std::shared_ptr<IFolder> CreateSubfolder(const std::string& name) = 0;
  virtual std::uint64_t GetStgStdBlockSize() = 0;
  // Appends; the vector is not cleared.
  virtual void EnumItems(std::vector<SStgItemInfo>& items) = 0;
  virtual CStgItemPath GetPath() = 0;

  // Writing items (folder_update.cpp).
  virtual std::shared_ptr<IIntFib> BeginIntFIBWrite(const std::string& name,
                                                    const std::shared_ptr<shared::CFibSrcRestoreInfo>& undirInfo,
                                                    const std::shared_ptr<SFibRecordOptions>& options) = 0;
  virtual std::shared_ptr<IFib> BeginExtFIBWrite(const std::string& name, const SExtFibAttachSpec& spec) = 0;
  virtual std::shared_ptr<IPatch> BeginPatchWrite(const std::string& name, const std::shared_ptr<IFibSummary>& fib,
                                                  const std::shared_ptr<SFibRecordOptions>& options) = 0;
  virtual std::shared_ptr<IIncrement> BeginIncrementWrite(const std::string& name,
                                                          const std::shared_ptr<SFibRecordOptions>& options) = 0;
  virtual std::shared_ptr<IIncrement> BeginNewIncrementWrite(const std::string& name, std::uint64_t fibSize,
                                                             const std::shared_ptr<cnt::CPropsDictionary>& props,
                                                             const std::shared_ptr<SFibRecordOptions>& options) = 0;

  // External FIB metadata in and out (folder_import.cpp).
  virtual void SyncExtFibContent(const std::string& name) = 0;
  virtual void ImportAsExtFib(const std::string& name, const std::shared_ptr<shared::CExtFibIdentity>& identity,
                              std::int32_t progressKind, io::IInOut* console) = 0;
  virtual void ImportExtFibMeta(const std::string& name, const std::shared_ptr<shared::CExtFibIdentity>& identity,
                                const std::shared_ptr<cnt::CPropsDictionary>& props, std::uint64_t fibSize,
                                const std::shared_ptr<digest::digests_array_t>& digests) = 0;
  virtual std::shared_ptr<CExtFibImporter> BeginExtFibMetaImport(const std::string& name) = 0;
  virtual void ImportToIntFib(const std::string& name, const std::shared_ptr<shared::CExtFibIdentity>& source,
                              std::int32_t progressKind, io::IInOut* console) = 0;

  virtual bool IsContainItem(const std::string& name) = 0;
  // Empty when there is no item of the name; fails for an item that is not a FIB.
  virtual std::shared_ptr<IFibSummary> FindFib(const std::string& name) = 0;
  // Non-empty for an item of the name of any kind.
  virtual std::shared_ptr<CPatchSummary> FindPatch(const std::string& name) = 0;
  // True while an object of this storage holds the item: a writer at work, an opened layer, a
  // summary kept. False for an absent item.
  virtual bool IsItemOpen(const std::string& name) = 0;

  virtual void SetIntFibUndirInfo(const std::string& name,
                                  const std::shared_ptr<shared::CFibSrcRestoreInfo>& undirInfo) = 0;
  virtual void ExportExtFibMeta(const std::string& name, std::uint64_t& fibSize,
                                std::shared_ptr<cnt::CPropsDictionary>& props,
                                std::shared_ptr<digest::digests_array_t>& digests) = 0;
  virtual void EraseExtFibMeta(const std::string& name) = 0;
  // folder_transform.cpp.
  virtual void TransformIncrementToIntFIB(const std::string& name) = 0;

  // Empty for an absent item and for a folder; readOnly matters only for external FIBs.
  virtual std::shared_ptr<shared::IFileLayer> TryOpenFileLayer(const std::string& name, bool readOnly) = 0;

  virtual void DeleteItems() = 0;
  virtual void Delete(const std::string& name) = 0;
  virtual void RenameItem(const std::string& name, const std::string& newName) = 0;

  virtual std::shared_ptr<IFib> OpenExtFibByName(const std::string& name, bool readOnly) = 0;
};

// A folder over its directory record. Takes no lock and keeps no cache: every operation reads the
// directory afresh, and every object it opens shares the storage internals, so a closed storage
// fails each later operation.
class CFolder final : public IFolder {
 public:
  // "Access to internal storage path [%1] is denied" when the filter does not admit innerPath.
  CFolder(const std::string& innerPath, std::shared_ptr<CFolderMeta> record, std::shared_ptr<CStgInternal> internals);
  ~CFolder() override;
  CFolder(const CFolder&) = delete;
  CFolder& operator=(const CFolder&) = delete;

  std::shared_ptr<IFolder> GetSubfolder(const std::string& name) override;
  std::shared_ptr<IFolder> CreateSubfolder(const std::string& name) override;
  std::uint64_t GetStgStdBlockSize() override;
  void EnumItems(std::vector<SStgItemInfo>& items) override;
  CStgItemPath GetPath() override { return m_path; }

  std::shared_ptr<IIntFib> BeginIntFIBWrite(const std::string& name,
                                            const std::shared_ptr<shared::CFibSrcRestoreInfo>& undirInfo,
                                            const std::shared_ptr<SFibRecordOptions>& options) override;
  std::shared_ptr<IFib> BeginExtFIBWrite(const std::string& name, const SExtFibAttachSpec& spec) override;
  std::shared_ptr<IPatch> BeginPatchWrite(const std::string& name, const std::shared_ptr<IFibSummary>& fib,
                                          const std::shared_ptr<SFibRecordOptions>& options) override;
  std::shared_ptr<IIncrement> BeginIncrementWrite(const std::string& name,
                                                  const std::shared_ptr<SFibRecordOptions>& options) override;
  std::shared_ptr<IIncrement> BeginNewIncrementWrite(const std::string& name, std::uint64_t fibSize,
                                                     const std::shared_ptr<cnt::CPropsDictionary>& props,
                                                     const std::shared_ptr<SFibRecordOptions>& options) override;

  void SyncExtFibContent(const std::string& name) override;
  void ImportAsExtFib(const std::string& name, const std::shared_ptr<shared::CExtFibIdentity>& identity,
                      std::int32_t progressKind, io::IInOut* console) override;
  void ImportExtFibMeta(const std::string& name, const std::shared_ptr<shared::CExtFibIdentity>& identity,
                        const std::shared_ptr<cnt::CPropsDictionary>& props, std::uint64_t fibSize,
                        const std::shared_ptr<digest::digests_array_t>& digests) override;
  std::shared_ptr<CExtFibImporter> BeginExtFibMetaImport(const std::string& name) override;
  void ImportToIntFib(const std::string& name, const std::shared_ptr<shared::CExtFibIdentity>& source,
                      std::int32_t progressKind, io::IInOut* console) override;

  bool IsContainItem(const std::string& name) override;
  std::shared_ptr<IFibSummary> FindFib(const std::string& name) override;
  std::shared_ptr<CPatchSummary> FindPatch(const std::string& name) override;
  bool IsItemOpen(const std::string& name) override;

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

  std::shared_ptr<IFib> OpenExtFibByName(const std::string& name, bool readOnly) override;

 private:
  const std::string& InnerPath() const { return m_path.GetInnerPath(); }
  bool IsAccessible(const std::string& name) const;
  void CheckAccess(const std::string& name) const;
  std::shared_ptr<IFolder> MakeSubfolder(const std::string& name, std::shared_ptr<CFolderMeta> record) const;

  std::shared_ptr<IFib> OpenExtFibItem(const std::string& name, const std::shared_ptr<IDirElemMeta>& record,
                                       bool readOnly);
  std::shared_ptr<shared::IFileLayer> OpenIntFibItem(const std::string& name,
                                                     const std::shared_ptr<IDirElemMeta>& record);
  std::shared_ptr<shared::IFileLayer> OpenPatchItem(const std::string& name,
                                                    const std::shared_ptr<IDirElemMeta>& record);
  std::shared_ptr<shared::IFileLayer> OpenIncrementItem(const std::string& name,
                                                        const std::shared_ptr<IDirElemMeta>& record);

  std::shared_ptr<CFolderMeta> m_record;
  std::shared_ptr<CStgInternal> m_internals;
  CStgItemPath m_path;
};

// Whether the two folders lie in one storage: their storage paths compare equal.
bool IsInSameStorage(const std::shared_ptr<IFolder>& a, const std::shared_ptr<IFolder>& b);

}  // namespace stglib::tstg
