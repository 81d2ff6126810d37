// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs/storage.h"

namespace io {
class CRepositoryThrottlingCtx;
}
namespace stglib::shared {
class IExtFsFactory;
class IStgPartitionLayer;
}  // namespace stglib::shared
namespace stglib::tstg {
class CMeta;
}

// The in-place upgrade of a version-1 legacy storage to the current format. The new metadata is
// built in the upgrade file (the storage path + ".upgrade") and copied over the start of the
// storage file; the data blocks stay where they are, every block below the new metadata's end
// having been moved to the end of the file first.
//
// The copy overwrites the legacy directory, so the original head of the storage file is saved
// first in the head file (the storage path + ".upgrade.head"; written under the name + ".tmp",
// synced and renamed, so the fixed name only ever holds a complete copy), little-endian:
//
//   8 bytes  "UPGHEAD1"
//   u64      size of the storage file before the copy
//   u64      H, length of the saved head
//   u32      F, 1..4096, length of the new head's first piece
//   F bytes  the new head's first piece (storage bytes [0, F) once the copy is complete)
//   H bytes  the original head (storage bytes [0, H) before the copy)
//   16 bytes MD5 of every byte before it
//
// The copy writes everything behind the first piece, syncs, then writes the first piece (which
// holds the format page) and syncs again: the first piece is new only once the whole new head is
// on disk. After the copy the storage is reopened and checked; only then is the head file
// removed. A failure puts the saved head back; after a crash the next open does (see
// RestoreInterruptedUpgrade).
//
// The upgrade holds the storage path's sole exclusive lock (shared::ApplySoleLock) from before it
// reads the legacy storage until the head file is gone, and the repair holds it while it puts a
// head back: a head file whose path is locked belongs to a running upgrade, not to a crash.
namespace stglib::kolvafs {

inline constexpr const char* kUpgradeFileSuffix = ".upgrade";
inline constexpr const char* kSavedHeadSuffix = ".upgrade.head";
inline constexpr const char* kSavedHeadTempSuffix = ".upgrade.head.tmp";
inline constexpr const char* kUpgradeVersionText = "5";
// The copy's pieces and its one buffer.
inline constexpr std::uint64_t kUpgradeCopyPiece = 0x100000;
// The part of the new head written last: the format page.
inline constexpr std::uint64_t kUpgradeFirstPiece = 4096;

// What a head file says; the original head itself stays in the file.
struct saved_head_t {
  std::uint64_t originalSize = 0;
  std::uint64_t headLength = 0;
  std::vector<char> firstPiece;
  // Where the original head starts in the head file.
  std::uint64_t headOffset = 0;
};

// Reads exactly `size` bytes at `offset` of the head file or fails.
using saved_head_reader_t = std::function<void(std::uint64_t offset, void* buffer, std::uint64_t size)>;

// Checks a head file of fileSize bytes whole (signature, lengths against the file size, the
// checksum) before anything is taken from it; reads only inside the file.
saved_head_t ReadSavedHead(std::uint64_t fileSize, const saved_head_reader_t& read);

// Creates the metadata of a new, empty current-format storage in the layer's metadata
// partition, with the external FIB files of the storage's folder, a standard block size and a
// cluster alignment. The storage object's creating routine serves it.
using upgrade_meta_factory_t = std::function<std::shared_ptr<tstg::CMeta>(
    const std::shared_ptr<shared::IStgPartitionLayer>& layer, const std::shared_ptr<shared::IExtFsFactory>& extFs,
    std::uint64_t stdBlockSize, std::uint8_t clusterAlign)>;

// The factory the storage factories upgrade with: the metadata of a new storage of the current
// format exactly as the storage object's creating routine makes it (no archive reader source, no
// digest block map).
std::shared_ptr<tstg::CMeta> CreateUpgradeMeta(const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                                               const std::shared_ptr<shared::IExtFsFactory>& extFs,
                                               std::uint64_t stdBlockSize, std::uint8_t clusterAlign);

// Builds the upgrade file, moving blocks out of the new metadata's way until it fits below the
// legacy storage's barrier. Fails on a legacy storage of another version than 1. The legacy
// directory is not saved: the copy overwrites it.
void PrepareUpgradeMetadata(const std::string& path, const std::shared_ptr<io::CRepositoryThrottlingCtx>& context,
                            const fs_context_ptr_t& legacyContext, const upgrade_meta_factory_t& createMeta);

// Takes the path's lock, finishes an interrupted upgrade as RestoreInterruptedUpgrade does,
// prepares the upgrade file and puts it over the start of the storage file. Any failure gains
// "Failed to upgrade storage [%1]."; the storage file is then legacy again, or, when even
// putting its head back failed, the head file stays for the next open to put back. The upgrade
// file stays in the folder.
void UpgradeStorage(const std::string& path, const std::shared_ptr<io::CRepositoryThrottlingCtx>& context,
                    const fs_context_ptr_t& legacyContext, const upgrade_meta_factory_t& createMeta);

// UpgradeStorage with CreateUpgradeMeta: what the host storage factory runs on a version-1 storage
// before it opens it again as a current-format storage.
void UpgradeStorage(const std::string& path, const std::shared_ptr<io::CRepositoryThrottlingCtx>& context,
                    const fs_context_ptr_t& legacyContext);

// Run before anything else reads a storage file: finishes an upgrade that a crash interrupted.
// Without a head file nothing happens (false). With one: when the storage's first piece is the
// new one the copy was complete and only the head file goes; otherwise the saved head is put
// back, the file cut to its old size and synced, then the head file goes (true either way). A
// damaged head file fails and leaves everything as it is; a leftover temporary head file (the
// copy never began) is removed. With a head file present the path's lock is taken first; when
// another holder has it (an upgrade at work) nothing is written or removed and it fails with
// "Storage [%1] is being upgraded by another process; try again when it has finished.".
bool RestoreInterruptedUpgrade(const std::string& path);

// A reader's hold on a legacy storage file: finishes an upgrade a crash interrupted, then takes
// the path's shared lock until the returned holder goes, so no in-place upgrade rewrites the
// directory under the reader. While an upgrade holds the path (in this process or another) it
// fails with "Storage [%1] is being upgraded by another process; try again when it has finished.".
std::shared_ptr<void> LockForLegacyRead(const std::string& path);

}  // namespace stglib::kolvafs
