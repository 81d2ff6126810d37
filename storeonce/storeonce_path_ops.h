// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

// The calls through which the file-system back-end and the file device work
// on a "storeonce://" path. Each builds the connections it needs for the
// path's host and store and lets them go before it returns, except the file
// or iterator it hands back. No lock of their own: the connections
// serialise their calls and the files cache serialises the opening of files.
namespace storeonce {

class CStoreOncePath;
class CFsItemInfo;
class IStoreOnceFile;
class IStoreOnceObjectIterator;
namespace cache {
class CStoreOnceWeakFilesCache;
}

using path_cptr_t = std::shared_ptr<const CStoreOncePath>;

// The one files cache of the process, which every open below goes through;
// made empty on first use. It holds weak references only, so it may outlive
// every file and every library context.
cache::CStoreOnceWeakFilesCache& GetFilesCache();

// Through the files cache, with the stored credentials of host and store.
std::shared_ptr<IStoreOnceFile> OpenFile4Read(path_cptr_t path);
// PrepareFile4Write first, then the files cache.
std::shared_ptr<IStoreOnceFile> OpenFile4Write(path_cptr_t path);
// Creates a missing object; an existing one gets the client's metadata anew
// and keeps its data.
void PrepareFile4Write(path_cptr_t path);
// An object with exactly this key, as the appliance's exact listing answers.
bool IsFileExist(path_cptr_t path);
// No object anywhere below the path, deeper levels included.
bool IsDirectoryEmpty(path_cptr_t path);
// "File '%1' was not found." when no object has the key.
std::shared_ptr<CFsItemInfo> GetFileInfo(path_cptr_t path);
void DeleteFile(path_cptr_t path);
// Every object below the path; one that fails stops it, those deleted
// before stay deleted.
void DeleteDirectory(path_cptr_t path);
std::shared_ptr<IStoreOnceObjectIterator> CreateObjectIterator(path_cptr_t path);

}  // namespace storeonce
