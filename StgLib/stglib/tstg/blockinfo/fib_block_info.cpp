// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"

#include "StgLib/stglib/tstg/internal/meta/records/block_location.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/descriptor_vecs.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_descriptor_accessor.h"
#include "core/crypto/keyset_id.h"
#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/io/bounded_read.h"
#include "core/util/checked_cast.h"

namespace stglib::tstg {

namespace {

// Converts block records between the packed descriptors of the metadata, the unpacked
// CFibBlockInfo and the summary stream. Descriptors enter through AssignLocation, which interprets
// the location data by its type, and the metrics then take the digest, key set and size. The
// setters change the location alone and leave the metrics as they are. The two summary functions
// mirror each other field by field, so a change to one needs the same change in the other and a
// new version number.
io::block::digest_ref_t PooledDigest(const std::uint8_t (&digest)[16]) {
  return io::block::digest_ref_t(digest, sizeof(digest));
}

}  // namespace

// The location given here is only a placeholder; the descriptor's own replaces it at once.
CFibBlockInfo::CFibBlockInfo(const CAccessor4FibBlockDescriptor& descriptor) : m_location(0) {
  AssignFromFibDescriptor(descriptor);
}

// The same 64-bit value is a storage block id, an archive reference or a packed blob location,
// depending on the type. Only the fields of the given type are written. When an object is reused,
// the others keep their former values, so check the location before reading them.
void CFibBlockInfo::AssignLocation(std::uint8_t location, std::uint64_t locationData, bool unpackReservedBlob) {
  m_location = location;
  // Every type but stored gets the no-block id, so an id from an earlier assignment cannot outlive
  // a change of location.
  m_storageBlockId = location == SBlockLocation::kStored ? locationData : kNoBlockId;
  if (location == SBlockLocation::kArchived) {
    // An archive reference has 32 bits, so the upper half of the location data is dropped.
    m_archiveRef = static_cast<std::uint32_t>(locationData);
  } else if (location == SBlockLocation::kBlockInBlob ||
             (location == SBlockLocation::kBlockInBlobReserved && unpackReservedBlob)) {
    const SBlobLocation blob = UnpackBlobLocation(locationData);
    m_packedValue = blob.value;
    m_blobId = blob.blobId;
    m_blobOffset = static_cast<std::uint32_t>(blob.offset);
  }
}

void CFibBlockInfo::AssignFromFibDescriptor(const CAccessor4FibBlockDescriptor& descriptor) {
  const SFibBlockDescriptor& record = *descriptor.GetRecord();
  // With true, a reserved place in a blob is unpacked just like an occupied one.
  AssignLocation(record.location.type, record.locationData, true);
  m_metrics.Assign(PooledDigest(record.digest), descriptor.GetKeySet(), record.size);
}

void CFibBlockInfo::AssignFromPatchDescriptor(const CAccessor4PatchBlockDescriptor& descriptor) {
  const SPatchBlockDescriptor& record = *descriptor.GetRecord();
  AssignLocation(record.location.type, record.locationData, false);
  m_metrics.Assign(PooledDigest(record.digest), descriptor.GetKeySet(), record.size);
}

// The size, digest and key set stay, as do the archive and blob fields; only the location and the
// storage block id change.
void CFibBlockInfo::SetSparse() {
  m_location = SBlockLocation::kSparse;
  m_storageBlockId = kNoBlockId;
}

// The archive byte and word are not touched. Of the code here, only reading a summary fills them.
void CFibBlockInfo::SetArchived(std::uint32_t archiveRef) {
  m_location = SBlockLocation::kArchived;
  m_archiveRef = archiveRef;
  m_storageBlockId = kNoBlockId;
}

void CFibBlockInfo::SetStored(std::uint64_t storageBlockId) {
  m_location = SBlockLocation::kStored;
  m_storageBlockId = storageBlockId;
}

void CFibBlockInfo::SetBlockInBlob(std::uint32_t packedValue, std::uint32_t blobId, std::uint32_t blobOffset) {
  m_location = SBlockLocation::kBlockInBlob;
  m_packedValue = packedValue;
  m_blobId = blobId;
  m_blobOffset = blobOffset;
  m_storageBlockId = kNoBlockId;
}

// No real place in a blob is known yet, so the id and offset get fixed marker values instead of
// those of an earlier location.
void CFibBlockInfo::SetBlockInBlobReserved(std::uint32_t packedValue) {
  m_location = SBlockLocation::kBlockInBlobReserved;
  m_packedValue = packedValue;
  m_blobId = kReservedBlobId;
  m_blobOffset = kReservedBlobOffset;
  m_storageBlockId = kNoBlockId;
}

// A stored block with neither digest nor key set takes 1 + 1 + 8 + 4 + 1 = 15 bytes. A 16-byte
// digest adds 4 + 16, making 35, and a key-set id another 20, making 55. The integer widths follow
// the types of the values passed, so changing a getter's return type would change the format.
void SerializeFibBlockSummary(const CFibBlockInfo& info, io::binary_stream_tt& stream) {
  stream.WriteValue(CFibBlockInfo::kSummaryVersion);
  stream.WriteValue(info.GetLocation());
  if (info.IsStored()) {
    stream.WriteValue(info.GetStorageBlockId());
  } else if (info.IsArchived()) {
    stream.WriteValue(info.GetArchiveRef());
    stream.WriteValue(info.GetArchiveByte());
    stream.WriteValue(info.GetArchiveWord());
  }
  const io::block::data_block_metrics_t& metrics = info.GetMetrics();
  stream.WriteValue(util::checked_cast<std::uint32_t>(metrics.GetLength()));
  const io::block::digest_ref_t& digest = metrics.GetDigestRef();
  const io::block::keyset_id_ptr_t keySet = metrics.GetSharedMember();
  // The flags go out before the optional parts because the reader has no other way to tell whether
  // they follow. With both present the value is 1 + 2 = 3.
  std::uint8_t flags = 0;
  if (!digest.IsEmpty()) flags |= CFibBlockInfo::kSummaryHasDigest;
  if (keySet) flags |= CFibBlockInfo::kSummaryHasKeySet;
  stream.WriteValue(flags);
  if (!digest.IsEmpty()) {
    stream.WriteValue(util::checked_cast<std::uint32_t>(digest.size()));
    stream.WriteExact(digest.data(), digest.size());
  }
  if (keySet) keySet->Serialize(stream);
}

CFibBlockInfo DeserializeFibBlockSummary(io::binary_stream_tt& stream) {
  const auto version = stream.ReadValue<std::uint8_t>();
  // Checked before anything else is read, since the layout of all later fields depends on the
  // version.
  if (version != CFibBlockInfo::kSummaryVersion)
    throw exc::runtime_exc_t("Unsupported FIB block summary version: [%1]", static_cast<std::uint32_t>(version));
  CFibBlockInfo info;
  stream.ReadValue(info.m_location);
  if (info.m_location == SBlockLocation::kStored) {
    stream.ReadValue(info.m_storageBlockId);
  } else {
    // A default-constructed info has storage block id 0, which would look like a real id, so it is
    // replaced as the setters do.
    info.m_storageBlockId = kNoBlockId;
    if (info.m_location == SBlockLocation::kArchived) {
      stream.ReadValue(info.m_archiveRef);
      stream.ReadValue(info.m_archiveByte);
      stream.ReadValue(info.m_archiveWord);
    }
  }
  const auto length = stream.ReadValue<std::uint32_t>();
  const auto flags = stream.ReadValue<std::uint8_t>();
  // Stays empty when the flag is not set, which gives back the state the writer saw.
  io::block::digest_ref_t digest;
  if ((flags & CFibBlockInfo::kSummaryHasDigest) != 0) {
    const auto size = stream.ReadValue<std::uint32_t>();
    // The length comes from the peer: read in bounded steps, never sized by it alone.
    pool::byte_vector_t bytes;
    io::read_bounded(stream, size, bytes);
    digest.assign(bytes);
  }
  io::block::keyset_id_ptr_t keySet;
  if ((flags & CFibBlockInfo::kSummaryHasKeySet) != 0) keySet = crypto::CKeySetId::Deserialize(stream);
  // Assigned last, because the length arrives before the digest and key set but all three are set
  // together.
  info.m_metrics.Assign(digest, keySet, length);
  return info;
}

}  // namespace stglib::tstg
