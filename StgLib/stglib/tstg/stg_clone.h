// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

namespace stglib::shared {
class IArchBackupReaderSource;
class IDigestBlockMap;
class IExtFsFactory;
class IStgPartitionLayer;
}  // namespace stglib::shared

namespace stglib::tstg {

class IMetaOnlyStgClone;
class IStg;

// Entry points of the storage factories that copy a storage of the current format into a new
// storage file on the given partition layer. Both format the new file over whatever the layer
// holds; a clone cut short leaves a page not marked initialized, which opening refuses, and
// removing the file is the caller's business. No lock: the source's metadata is suspended while
// it is copied.

// A new storage with the source's format version, block size and cluster alignment, the digest
// type "md5", no external storage id, and a copy of the source's metadata. With `compact` every
// block descriptor of the copy is unallocated, for the compaction to copy the blocks in; without
// it the copy keeps the source's descriptors (the first step of an archiving index).
std::shared_ptr<IMetaOnlyStgClone> CloneStgMeta(
    const std::shared_ptr<IStg>& source, const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
    const std::shared_ptr<shared::IExtFsFactory>& extFsFactory,
    const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource, bool compact);

// A storage object over a full metadata copy: the format version of the library's global options
// and, as external storage id, that of the digest block map when one is given.
std::shared_ptr<IStg> CloneStg(const std::shared_ptr<IStg>& source,
                               const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                               const std::shared_ptr<shared::IExtFsFactory>& extFsFactory,
                               const std::shared_ptr<shared::IDigestBlockMap>& digestBlockMap);

}  // namespace stglib::tstg
