// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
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
  // Empty when an element does not exist. A folder that holds the items of an enclosing folder,
  // or lies deeper than kMaxFolderDepth below `start`, fails as CEnclosingFolders says (both
  // walks).
  static std::shared_ptr<CFolderMeta> FindFolder(const std::shared_ptr<CFolderMeta>& start, const elements_t& path);
  // Missing folders on the way are created.
  static std::shared_ptr<CFolderMeta> CreateFolder(const std::shared_ptr<CFolderMeta>& start, const elements_t& path);
  // From the root; "There is no subfolder [%1] in folder [%2]." when missing.
  std::shared_ptr<CFolderMeta> GetFolder(const elements_t& path);
  static std::string JoinPath(const std::string& folderPath, const std::string& name);
  static std::string JoinElements(const elements_t& path);

  // Given a folder and its path, does its work and returns the names of the subfolders to enter,
  // in the order to enter them.
  using folder_visit_t =
      std::function<std::vector<std::string>(const std::shared_ptr<CFolderMeta>& folder, const std::string& path)>;
  // Depth first from `start` (at `startPath`): each folder is visited, then the subfolders it named
  // are entered one after the other, each with everything below it. Holds the records along the
  // way, so a folder is reached without walking its path again. A folder that holds the items of
  // an enclosing folder or of a folder entered before, or lies too deep, fails as CEnclosingFolders
  // says.
  static void VisitFolders(const std::shared_ptr<CFolderMeta>& start, const std::string& startPath,
                           const folder_visit_t& visit);

  // Items whose internal path the library context does not let through are
  // not counted; for a folder, nor anything below it.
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
