// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nfs/v3/nfs3_records.h"
#include "nfs/nfs_item_info.h"
#include "nfs/nfs_path.h"

// Operations by path on NFS version 4.1 shares, through the library binding.
// Each takes the item's host and mount for its session and passes the path
// below the mount to the library.
namespace nfs {

struct Nfs4ItemRecord;

using ViPathPtr = std::shared_ptr<CNfsViPath>;
using ItemInfoPtr = std::shared_ptr<CNfsItemInfo>;

// The next session index: 0 up to Nfs4MaxSessionsPerHost - 1 and round
// again; the limit is read on first use.
std::uint32_t NextNfs4SessionIndex();
// Tests: the counter starts at 0 again and the limit is read anew.
void ResetNfs4SessionIndex();

// The library's session of host and mount (port 2049) for this index.
std::uint32_t GetOrCreateNfs4Session(const std::string& host, const std::string& mount, std::uint32_t index);
// A session of the item's host and mount with a fresh index.
std::uint32_t GetNfs4Session(const CNfsViPath& path);

// A file id for reading and writing the existing file; the caller closes it.
std::uint32_t OpenNfs4File(const ViPathPtr& path);
std::uint32_t ReadNfs4File(std::uint32_t file, std::uint64_t offset, void* buffer, std::uint32_t count);
std::uint32_t WriteNfs4File(std::uint32_t file, std::uint64_t offset, std::uint32_t count, const void* buffer);

bool IsNfs4ItemExists(std::uint32_t session, const std::string& path);
// A file or an empty directory.
void RemoveNfs4Item(std::uint32_t session, const std::string& path);
void SetNfs4ItemAttributes(std::uint32_t session, const std::string& path, const Nfs4ItemRecord& record);
void GetNfs4ItemAttributes(std::uint32_t session, const std::string& path, Nfs4ItemRecord& record,
                           std::vector<std::uint8_t>& security);
void SetNfs4ItemSecurity(std::uint32_t session, const std::string& path, const std::vector<std::uint8_t>& security);

// Record types 1 to 9 are ENfsItemType 0 to 8; any other:
// exc::CInvalidEnumValue "Nfs4TypeToNfsType".
ENfsItemType Nfs4TypeToNfsType(std::int32_t type);

bool IsNfs4FileExist(const ViPathPtr& path);
// A file or an empty directory.
void DeleteNfs4File(const ViPathPtr& path);
// Breadth first over one session: the files of each directory as listed,
// then the directories from the last reached to the first, each with the
// line "Delete %1".
void RemoveNfs4DirRecursive(const ViPathPtr& path);
// Each missing prefix of the path from the top, "/a", "/a/b", ...
void CreateNfs4Dir(const ViPathPtr& path);
ItemInfoPtr GetNfs4FileInfo(const ViPathPtr& path);
// The times, size, mode, owner and group, then the security bytes when
// the attributes carry any.
void SetNfs4FileMetadata(const ViPathPtr& path, const CNfsItemInfo& info);
// One entry per item of the directory, in batches of at most 1,000; the
// names the library gives resolve against the registered share roots.
void EnumerateNfs4Directory(const ViPathPtr& path, std::vector<ItemInfoPtr>& result);
// One batch of a listing: names and records pair up, or the batch fails.
void AppendNfs4FindBatch(const CNfsViPath& path, const std::vector<std::string>& names,
                         const std::vector<Nfs4ItemRecord>& records, std::vector<ItemInfoPtr>& result);

}  // namespace nfs
