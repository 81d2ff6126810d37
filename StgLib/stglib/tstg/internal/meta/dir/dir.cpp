#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "StgLib/stglib/shared/stg_path_helpers.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir_locks_map.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_hdr.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/records/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/str_helpers.h"

namespace stglib::tstg {

namespace {

enum class walk_t { find, create };

std::shared_ptr<CFolderMeta> WalkFolders(const std::shared_ptr<CFolderMeta>& start, const CDir::elements_t& path,
                                         walk_t mode) {
  std::shared_ptr<CFolderMeta> current = start;
  // A damaged record may name the items of an enclosing folder as its own: the folder then holds
  // itself, and every walk of the tree below it would never end.
  std::vector<std::uint64_t> enclosing{start->GetFolderKey()};
  CDir::elements_t walked;
  for (const std::string& element : path) {
    if (util::str_is_equal_no_case(element, ".")) continue;
    if (util::str_is_equal_no_case(element, ".."))
      throw exc::runtime_exc_t("TStorage does not support paths containing [..] elements.");
    current = mode == walk_t::find ? current->GetSubfolder(element) : current->CreateSubfolder(element);
    if (!current) return nullptr;
    walked.push_back(element);
    const std::uint64_t key = current->GetFolderKey();
    if (std::find(enclosing.begin(), enclosing.end(), key) != enclosing.end())
      throw exc::runtime_exc_t(
          "Storage directory is damaged: folder [%1] holds the items of an enclosing folder (items page [%2]).",
          CDir::JoinElements(walked), util::to_str(key));
    enclosing.push_back(key);
  }
  return current;
}

}  // namespace

CDir::CDir(std::shared_ptr<CRuntimeStore> runtime, std::shared_ptr<const CStgFormat> format)
    : m_locks(std::make_shared<CDirLocksMap>()), m_runtime(std::move(runtime)), m_format(std::move(format)) {
  auto header = std::make_shared<CRootFolderHdr>(m_runtime->GetMetaRoots());
  m_root = std::make_shared<CFolderMeta>(std::move(header), m_locks, m_runtime->GetPagesAllocator(), m_format);
}

std::shared_ptr<CDir> CDir::Create(const std::shared_ptr<CRuntimeStore>& runtime,
                                   const std::shared_ptr<const CStgFormat>& format) {
  SDirRootRef* ref = runtime->GetMetaRoots()->GetRootFolderHdrRec();
  ref->childrenCount = 0;
  ref->rootFolderPage =
      AllocMetaVecRoot<SDirItemRec>(*runtime->GetPagesAllocator(), static_cast<std::int32_t>(format->GetVersion()));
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
    if (!text.empty()) text += "/";
    text += element;
  }
  return text;
}

void CDir::CollectMetrics(SStgMetrics& metrics) {
  std::vector<std::string> stack{"/"};
  const std::shared_ptr<CStgLibContext> context = CStgLibContext::Get();
  while (!stack.empty()) {
    const std::string path = stack.back();
    stack.pop_back();
    std::list<std::string> subfolders;
    GetFolder(shared::SplitStgPath(path))->CollectMetrics(metrics, subfolders);
    for (const std::string& name : subfolders) {
      const std::string subPath = JoinPath(path, name);
      if (context->IsInternalPathAccessible(subPath)) stack.push_back(subPath);
    }
  }
}

void CDir::DumpHierarchy(const CDumpIndent& indent, std::ostream& out) {
  out << indent.GetText() << "/"
      << "\n"
      << std::flush;
  m_root->DumpHierarchy(indent, out, 1);
}

void CDir::DumpItems(const CDumpIndent& indent, std::ostream& out) { m_root->DumpItems("", indent, out); }

void CDir::CheckItems(CStgCheckContext& context) { m_root->CheckItems(context, ""); }

void CDir::CheckExtFibs(CStgCheckContext& context) { m_root->CheckExtFibs(context, ""); }

}  // namespace stglib::tstg
