// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_path_ops.h"

#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "storeonce/storeonce_cmd_connection.h"
#include "storeonce/storeonce_file.h"
#include "storeonce/storeonce_files_cache.h"
#include "storeonce/storeonce_item_info.h"
#include "storeonce/storeonce_lib_ctx.h"
#include "storeonce/storeonce_object_iterator.h"
#include "storeonce/storeonce_options.h"
#include "storeonce/storeonce_path.h"

namespace storeonce {
namespace {

bool HasExactObject(IStoreOnceCmdConnection& command, const CStoreOncePath& path) {
  fs_item_list_t items;
  command.ListObjects(path.GetStore(), path.GetObjectKey(), true, items);
  return !items.empty();
}

std::shared_ptr<CStoreOnceObjectIterator> DirectoryIterator(const path_cptr_t& path) {
  return std::make_shared<CStoreOnceObjectIterator>(path, true,
                                                    OpenRawCmdConnection(path->GetHost(), path->GetStore()));
}

}  // namespace

cache::CStoreOnceWeakFilesCache& GetFilesCache() {
  static cache::CStoreOnceWeakFilesCache files;
  return files;
}

std::shared_ptr<IStoreOnceFile> OpenFile4Read(path_cptr_t path) {
  const auto context = CStoreOnceLibCtx::Instance();
  const auto credentials = context->GetCredentials(path->GetHost(), path->GetStore());
  return GetFilesCache().OpenRead(path, credentials);
}

std::shared_ptr<IStoreOnceFile> OpenFile4Write(path_cptr_t path) {
  PrepareFile4Write(path);
  const auto context = CStoreOnceLibCtx::Instance();
  const auto credentials = context->GetCredentials(path->GetHost(), path->GetStore());
  return GetFilesCache().OpenWrite(path, credentials, context->GetOptions()->useLowBandwidthMode);
}

void PrepareFile4Write(path_cptr_t path) {
  CStoreOnceCmdConnection command(path->GetHost(), path->GetStore());
  if (HasExactObject(command, *path)) {
    command.UpdateFileMetadata(path->GetStore(), path->GetObjectKey());
  } else {
    command.CreateFile(path->GetStore(), path->GetObjectKey());
  }
}

bool IsFileExist(path_cptr_t path) {
  CStoreOnceCmdConnection command(path->GetHost(), path->GetStore());
  return HasExactObject(command, *path);
}

bool IsDirectoryEmpty(path_cptr_t path) {
  fs_item_list_t items;
  DirectoryIterator(path)->Next(1, items);
  return items.empty();
}

std::shared_ptr<CFsItemInfo> GetFileInfo(path_cptr_t path) {
  CStoreOnceObjectIterator iterator(path, false, OpenRawCmdConnection(path->GetHost(), path->GetStore()));
  auto found = iterator.FindOne();
  if (!found) throw exc::runtime_exc_t(util::str_format_numbered("File '%1' was not found.", path->ToStringA()));
  return found;
}

void DeleteFile(path_cptr_t path) {
  CStoreOnceCmdConnection(path->GetHost(), path->GetStore()).DeleteFile(path->GetStore(), path->GetObjectKey());
}

void DeleteDirectory(path_cptr_t path) {
  CStoreOnceLibCtx::Instance()->GetApi();
  auto raw = OpenRawCmdConnection(path->GetHost(), path->GetStore());
  CStoreOnceCmdConnection command(raw);
  CStoreOnceObjectIterator iterator(path, true, raw);
  // The whole listing comes first: deleting while it pages would move the
  // appliance's cursor under it and could skip objects.
  std::vector<std::shared_ptr<const CStoreOncePath>> doomed;
  do {
    fs_item_list_t items;
    iterator.Next(iterator.GetPageSize(), items);
    for (const auto& item : items) doomed.push_back(CStoreOncePath::Parse(item->path));
  } while (!iterator.IsEnd());
  for (const auto& object : doomed) command.DeleteFile(object->GetStore(), object->GetObjectKey());
}

std::shared_ptr<IStoreOnceObjectIterator> CreateObjectIterator(path_cptr_t path) { return DirectoryIterator(path); }

}  // namespace storeonce
