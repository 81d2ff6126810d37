// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"

#include <cstdint>
#include <list>
#include <vector>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/shared/util/stg_path_helpers.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir_locks_map.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_hdr.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/str_helpers.h"

namespace stglib::tstg {

namespace {

enum class walk_t { find, create };

// Returns `start` itself when the path is empty or holds just "." elements.
std::shared_ptr<CFolderMeta> WalkFolders(const std::shared_ptr<CFolderMeta>& start, const CDir::elements_t& path,
                                         walk_t mode) {
  std::shared_ptr<CFolderMeta> current = start;
  // Seeded with the start folder's key, so a folder on the path that leads back to `start` is
  // caught too.
  CEnclosingFolders enclosing(start->GetFolderKey());
  CDir::elements_t walked;
  for (const std::string& element : path) {
    // Skipped before it reaches `walked`, so {"a", ".", "b"} enters "a" and then "a/b".
    if (util::str_is_equal_no_case(element, ".")) continue;
    // Elements are checked as the walk reaches them. In create mode, folders made for the elements
    // before ".." are not removed again.
    if (util::str_is_equal_no_case(element, ".."))
      throw exc::runtime_exc_t("TStorage does not support paths containing [..] elements.");
    current = mode == walk_t::find ? current->GetSubfolder(element) : current->CreateSubfolder(element);
    if (!current) return nullptr;
    walked.push_back(element);
    enclosing.Enter(current->GetFolderKey(), CDir::JoinElements(walked));
  }
  return current;
}

}  // namespace

CDir::CDir(std::shared_ptr<CRuntimeStore> runtime, std::shared_ptr<const CStgFormat> format)
    : m_locks(std::make_shared<CDirLocksMap>()), m_runtime(std::move(runtime)), m_format(std::move(format)) {
  // The root is built in the body because m_root is declared before the members it needs, so an
  // initializer for it would run too early. m_runtime is used since the parameter has been moved
  // from.
  auto header = std::make_shared<CRootFolderHdr>(m_runtime->GetMetaRoots());
  m_root = std::make_shared<CFolderMeta>(std::move(header), m_locks, m_runtime->GetPagesAllocator(), m_format);
}

std::shared_ptr<CDir> CDir::Create(const std::shared_ptr<CRuntimeStore>& runtime,
                                   const std::shared_ptr<const CStgFormat>& format) {
  // Resets the root reference in place, so it is for a storage without a directory: on a filled
  // one the old root items vector would no longer be reachable from here. Both fields are set
  // before the CDir is made, whose constructor builds the root folder over the same metadata
  // roots.
  SDirRootRef* ref = runtime->GetMetaRoots()->GetRootFolderHdrRec();
  ref->childrenCount = 0;
  ref->rootFolderPage = AllocMetaVecRoot<SDirItemRec>(*runtime->GetPagesAllocator(), format->GetVersion());
  return std::make_shared<CDir>(runtime, format);
}

CDir::~CDir() = default;

std::shared_ptr<CFolderMeta> CDir::FindFolder(const std::shared_ptr<CFolderMeta>& start, const elements_t& path) {
  return WalkFolders(start, path, walk_t::find);
}

std::shared_ptr<CFolderMeta> CDir::CreateFolder(const std::shared_ptr<CFolderMeta>& start, const elements_t& path) {
  return WalkFolders(start, path, walk_t::create);
}

std::shared_ptr<CFolderMeta> CDir::GetFolder(const elements_t& path) {
  std::shared_ptr<CFolderMeta> folder = FindFolder(m_root, path);
  // The message gives the whole path asked for, not the element that failed: with "b" missing,
  // "a/b/c" is reported in full.
  if (!folder)
    throw exc::runtime_exc_t("There is no subfolder [%1] in folder [%2].", JoinElements(path), m_root->GetName());
  return folder;
}

std::string CDir::JoinPath(const std::string& folderPath, const std::string& name) {
  return shared::JoinFolderAndName(folderPath, name);
}

std::string CDir::JoinElements(const elements_t& path) {
  std::string text;
  for (const std::string& element : path) {
    // The separator depends on the text so far, not on the position: {"a", "b"} gives "a/b", and
    // an empty first element adds no leading slash.
    if (!text.empty()) text += "/";
    text += element;
  }
  return text;
}

// Keeps its own stack of frames instead of recursing, so a deep tree does not use up the call
// stack. If `start` names x and y, and x names z, the visits run start, x, z, y.
void CDir::VisitFolders(const std::shared_ptr<CFolderMeta>& start, const std::string& startPath,
                        const folder_visit_t& visit) {
  struct frame_t {
    std::shared_ptr<CFolderMeta> folder;
    std::string path;
    std::vector<std::string> subfolders;
    // Index of the next name in `subfolders` to enter; equal to their number when the folder is
    // finished.
    std::size_t next;
  };
  CEnclosingFolders enclosing(start->GetFolderKey());
  std::vector<frame_t> frames;
  frames.push_back(frame_t{start, startPath, visit(start, startPath), 0});
  while (!frames.empty()) {
    frame_t& top = frames.back();
    if (top.next == top.subfolders.size()) {
      // The bottom frame is `start`, which was given to the constructor of `enclosing` and not
      // entered, so it is not left either. Leave comes before pop_back, which destroys `top`.
      if (frames.size() > 1) enclosing.Leave(top.folder->GetFolderKey());
      frames.pop_back();
      continue;
    }
    // Advanced before going down, so that the walk resumes with the next sibling once everything
    // below this one is done.
    const std::string& name = top.subfolders[top.next++];
    std::string path = JoinPath(top.path, name);
    std::shared_ptr<CFolderMeta> sub = top.folder->GetSubfolder(name);
    if (!sub) throw exc::runtime_exc_t("There is no subfolder [%1] in folder [%2].", name, top.path);
    // Entered before the visit, so a folder that loops back or lies too deep fails before any work
    // is done on it.
    enclosing.Enter(sub->GetFolderKey(), path);
    std::vector<std::string> subfolders = visit(sub, path);
    // May reallocate `frames`, which invalidates `top`; don't use it after this push.
    frames.push_back(frame_t{std::move(sub), std::move(path), std::move(subfolders), 0});
  }
}

void CDir::CollectMetrics(SStgMetrics& metrics) {
  const std::shared_ptr<CStgLibContext> context = CStgLibContext::Get();
  // The filter gets each item's full path, built from the folder's path and the name. With a, b
  // and c listed, the walk enters c, then b, then a.
  VisitFolders(m_root, "/", [&](const std::shared_ptr<CFolderMeta>& folder, const std::string& path) {
    std::list<std::string> listed;
    folder->CollectMetrics(metrics, listed, [&](const std::string& name) {
      return context->IsInternalPathAccessible(JoinPath(path, name));
    });
    // The last listed first, as a stack of pending folders would take them.
    return std::vector<std::string>(listed.rbegin(), listed.rend());
  });
}

void CDir::DumpHierarchy(const CDumpIndent& indent, std::ostream& out) {
  out << indent.GetText() << "/"
      << "\n"
      << std::flush;
  // The root's own line was written above, so its content starts at level 1.
  m_root->DumpHierarchy(indent, out, 1);
}

void CDir::DumpItems(const CDumpIndent& indent, std::ostream& out) { m_root->DumpItems("", indent, out); }

void CDir::CheckItems(CStgCheckContext& context) { m_root->CheckItems(context, ""); }

void CDir::CheckExtFibs(CStgCheckContext& context) { m_root->CheckExtFibs(context, ""); }

}  // namespace stglib::tstg
