#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace stglib::tstg {

class CDirLocksMap;
class CDumpIndent;
class CFolderMeta;
class CRuntimeStore;
class CStgCheckContext;
class CStgFormat;
struct SStgMetrics;

// The directory of one open storage: the tree of folders whose root
// folder's items vector is anchored in the directory root reference of the
// metadata roots, and the lock map every folder record of it shares. No lock
// of its own: the storage keeps concurrent calls apart.
class CDir {
 public:
  using elements_t = std::vector<std::string>;

  CDir(std::shared_ptr<CRuntimeStore> runtime, std::shared_ptr<const CStgFormat> format);
  // The directory of an empty storage: a new, empty root items vector.
  static std::shared_ptr<CDir> Create(const std::shared_ptr<CRuntimeStore>& runtime,
                                      const std::shared_ptr<const CStgFormat>& format);
  ~CDir();

  const std::shared_ptr<CFolderMeta>& GetRoot() const { return m_root; }

  // "." is skipped; ".." fails with "TStorage does not support paths
  // containing [..] elements." after the elements before it were walked.
  // Empty when an element does not exist. A folder that holds the items of an enclosing folder
  // fails with "Storage directory is damaged: folder [%1] holds the items of an enclosing folder
  // (items page [%2])." (both walks).
  static std::shared_ptr<CFolderMeta> FindFolder(const std::shared_ptr<CFolderMeta>& start, const elements_t& path);
  // Missing folders on the way are created.
  static std::shared_ptr<CFolderMeta> CreateFolder(const std::shared_ptr<CFolderMeta>& start, const elements_t& path);
  // From the root; "There is no subfolder [%1] in folder [%2]." when missing.
  std::shared_ptr<CFolderMeta> GetFolder(const elements_t& path);
  static std::string JoinPath(const std::string& folderPath, const std::string& name);
  static std::string JoinElements(const elements_t& path);

  // Folders whose internal path the library context does not let through
  // are not counted, nor anything below them.
  void CollectMetrics(SStgMetrics& metrics);
  void DumpHierarchy(const CDumpIndent& indent, std::ostream& out);
  void DumpItems(const CDumpIndent& indent, std::ostream& out);
  void CheckItems(CStgCheckContext& context);
  void CheckExtFibs(CStgCheckContext& context);

 private:
  std::shared_ptr<CFolderMeta> m_root;
  std::shared_ptr<CDirLocksMap> m_locks;
  std::shared_ptr<CRuntimeStore> m_runtime;
  std::shared_ptr<const CStgFormat> m_format;
};

}  // namespace stglib::tstg
