#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/tstg/stg_item_info.h"

namespace stglib::shared {
class IFileLayer;
}

namespace stglib::tstg {

class CFolderMeta;
class CStgInternal;
class IDirElemMeta;
class IFib;
class IFibSummary;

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
  virtual bool IsContainItem(const std::string& name) = 0;
  // Empty when there is no item of the name; fails for an item that is not a FIB.
  virtual std::shared_ptr<IFibSummary> FindFib(const std::string& name) = 0;
  // Non-empty for an item of the name of any kind.
  virtual std::shared_ptr<CPatchSummary> FindPatch(const std::string& name) = 0;
  // Empty for an absent item and for a folder; readOnly matters only for external FIBs.
  virtual std::shared_ptr<shared::IFileLayer> TryOpenFileLayer(const std::string& name, bool readOnly) = 0;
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
  bool IsContainItem(const std::string& name) override;
  std::shared_ptr<IFibSummary> FindFib(const std::string& name) override;
  std::shared_ptr<CPatchSummary> FindPatch(const std::string& name) override;
  std::shared_ptr<shared::IFileLayer> TryOpenFileLayer(const std::string& name, bool readOnly) override;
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
