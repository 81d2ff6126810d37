// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs_link.h"
#include "StgLib/stglib/stg_item_info.h"
#include "StgLib/stglib/stg_path.h"
#include "fs/mem/memory_slots.h"
#include "restore/file_restore_progress.h"

namespace io {
class IInOut;
namespace area {
class area_write_dev_t;
}
}  // namespace io
namespace fslib {
class seq_fileblocks_writer_t;
}
namespace stglib::cache {
class CStgsCache;
}
namespace stglib::shared {
class IFileRestorePoint;
}

namespace restore {

class CChainKeySets;
class IFileRestoreStream;

// The opened chain every file restore of one command shares: its storages, read-only, stay open as
// long as the context lives.
struct SChainRestoreContext {
  std::shared_ptr<stglib::cache::CStgsCache> cache;
  // The requested restore point's file first, the full backup last.
  std::vector<stglib::CStgPath> storagePaths;
  // Restore points built ahead by PrepareChainRestore, by item; the restore of an item takes its
  // own out.
  std::shared_ptr<std::map<std::string, std::shared_ptr<stglib::shared::IFileRestorePoint>>> prepared =
      std::make_shared<std::map<std::string, std::shared_ptr<stglib::shared::IFileRestorePoint>>>();
  // The chain's key sets as the command that unlocked them holds them, or none: the restore point
  // builds, the file restores and their streams ask them for the files they still unlock. Not held
  // here: they go back when the command gives them back, and the restores then ask nothing.
  std::weak_ptr<CChainKeySets> keySets;
};

// Opens the chain's first (requested) storage; the others open read-only through the context's
// cache when a restore first needs them, with the same failures then. A failure here writes, for each path holding a
// double quote, "Invalid file name: [<path>]. File name cannot contain quotes." to standard error and passes on
// unchanged. The context refers to the chain's key sets given, which its caller holds.
SChainRestoreContext OpenChainRestoreContext(const std::vector<stglib::CStgPath>& storagePaths,
                                             const std::shared_ptr<CChainKeySets>& keySets = nullptr);

// Replaces the items with those of the chain's requested storage, read from the storage the context
// holds open, so that a listing need not open and load that file a second time. False, with the
// items untouched, when the context holds no such storage or its format lists items otherwise.
// The items are the point's: for a chain of a full backup behind the rollback its broken-off run
// left (IsRunsOwnRollback), the full backup's items; never an item the rollback marks as added by
// the run after the point (StgLib/stglib/shared/restorepoint/run_marks.h).
bool ListRequestedStorageItems(const SChainRestoreContext& context, std::vector<stglib::tstg::SStgItemInfo>& items);

// Builds the restore points of the items (the files a command is about to restore) in one walk of
// the chain, so that each storage is read once for all of them and its cached metadata can go
// before the next one is read. A failure here only logs: each item's restore then builds its own
// restore point and reports what is wrong.
void PrepareChainRestore(const SChainRestoreContext& context, const std::vector<stglib::CKolvafsLink>& items);

// Restores the item's file (its name is the file's name in the restore point, its folder the
// folder inside every storage of the chain) into the target path, byte for byte, with a progress
// indicator on the console. A file the chain does not hold down to a full image fails naming the
// file, before the target is created. Every failure gains "Failed to restore file from local
// backup:: KFS link: [%1]:: Target file: [%2]::"; the target keeps what was written. A given
// progress record says, also after a failure, whether the target was created and how much of it
// holds the file's bytes.
void RestoreFileFromLocalBackup(const SChainRestoreContext& context, const stglib::CKolvafsLink& item,
                                const std::string& targetPath, io::IInOut* console,
                                SFileRestoreProgress* outcome = nullptr);
void RestoreFileFromLocalBackup(const SChainRestoreContext& context, const stglib::CKolvafsLink& item,
                                const std::string& targetPath, const std::shared_ptr<io::IInOut>& console);

// The item's file restored into a temporary memory file, whose slot is removed again.
fslib::mem_slot_buf_ptr_t RestoreFileToMemory(const SChainRestoreContext& context, const stglib::CKolvafsLink& item,
                                              io::IInOut* console);

// Logs the item's type; with the VHD item restore on, a "consolidatedVhd" item goes into a VHD
// image (CreateVhdItemTargetWriter) and a "vhdx" item into a VHDX image
// (CreateVhdxItemTargetWriter), every other item is restored as a plain file (CreateTargetWriter).
std::shared_ptr<io::area::area_write_dev_t> CreateItemTargetWriter(const std::string& targetPath,
                                                                   IFileRestoreStream& stream);
// A new target file of the stream's size (an existing one is replaced) behind a sequential writer
// that fails the file unless its blocks reach that size.
std::shared_ptr<fslib::seq_fileblocks_writer_t> CreateTargetWriter(const std::string& targetPath,
                                                                   IFileRestoreStream& stream);

}  // namespace restore
