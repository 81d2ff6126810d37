// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"

#include <cstring>

#include "StgLib/stglib/shared/blockread/data_block_reader.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/records/stg_check_context.h"
#include "core/crypto/keyset_id.h"
#include "core/exc/rethrow.h"
#include "core/util/byte_text.h"
#include "core/util/checked_cast.h"
#include "core/util/text_table.h"
#include "io/block/content_buf.h"
#include "io/block_processors.h"
#include "logging/channels.h"

namespace stglib::tstg {

namespace {

// Fills, reads, dumps and checks the packed block records that lie inside metadata pages. A
// record's location type decides what its location data means, so the two are set together and the
// getters test the type first. Methods that take a digest convert it before they change the
// record, so a refused digest leaves the old contents. The V7 forms run the base method and then
// add the key set id. For storage blocks, MakeBlockRef builds the read request that both restoring
// and VerifyData use, while the check methods report to the caller's CStgCheckContext.
void CopyDigest(std::uint8_t (&target)[16], const digest::SMd5DigestValue& value) {
  std::memcpy(target, value.bytes, sizeof(target));
}

std::vector<std::uint8_t> DigestVector(const std::uint8_t (&digest)[16]) {
  return std::vector<std::uint8_t>(digest, digest + sizeof(digest));
}

void DigestToPooled(const std::uint8_t (&digest)[16], pool::pooled_buffer_t& target) {
  target.assign(digest, sizeof(digest));
}

keyset_id_ptr_t ReadKeySetId(const std::uint8_t (&raw)[16]) {
  crypto::CKeySetId::raw_t bytes;
  std::memcpy(bytes.data(), raw, bytes.size());
  const crypto::CKeySetId id(bytes);
  // A null id comes back as an empty pointer, so callers need only test the pointer to tell a
  // plain block from an encrypted one.
  if (id.IsNull()) return nullptr;
  return crypto::CKeySetId::MakeShared(id);
}

// An empty pointer clears the field here, which is how SetKeySetId turns a record back to plain.
// WriteKeySetIdIfGiven would leave the old id in place.
void WriteKeySetId(std::uint8_t (&raw)[16], const keyset_id_ptr_t& keySet) {
  if (keySet)
    std::memcpy(raw, keySet->GetData().data(), sizeof(raw));
  else
    std::memset(raw, 0, sizeof(raw));
}

// With an empty pointer or a null id the field keeps the bytes it had. The V7 Init methods rely on
// this helper, so a record being reused must have its id zeroed first, or it keeps the former key
// set.
void WriteKeySetIdIfGiven(std::uint8_t (&raw)[16], const keyset_id_ptr_t& keySet) {
  if (!crypto::CKeySetId::IsNullPtr(keySet)) WriteKeySetId(raw, keySet);
}

[[noreturn]] void ThrowNotArchived() { throw exc::runtime_exc_t("Block is not archived."); }

}  // namespace

digest::SMd5DigestValue SDigestBytes::ToMd5() const {
  digest::SMd5DigestValue value;
  value.Assign(data, size);
  return value;
}

// --- FIB block descriptor ---------------------------------------------------

void SFibBlockDescriptor::InitSparse(std::uint32_t blockSize, const SDigestBytes& blockDigest) {
  InitSparseNoMark(blockSize, blockDigest);
  // Assigned rather than or-ed in, so a pending-commit mark from earlier use is dropped too. The
  // other FIB Init methods that mark the block do the same.
  flags = kWrittenFlag;
}

// Leaves flags exactly as they were. On fresh memory the caller has to clear them, or IsWritten
// and IsPendingCommit answer from leftover bytes.
void SFibBlockDescriptor::InitSparseNoMark(std::uint32_t blockSize, const SDigestBytes& blockDigest) {
  const auto md5 = blockDigest.ToMd5();
  size = blockSize;
  location.SetSparse();
  CopyDigest(digest, md5);
  locationData = 0;
}

void SFibBlockDescriptor::InitStored(std::uint32_t blockSize, const SDigestBytes& blockDigest, std::uint64_t blockId) {
  const auto md5 = blockDigest.ToMd5();
  size = blockSize;
  location.SetStored();
  CopyDigest(digest, md5);
  locationData = blockId;
  flags = kWrittenFlag;
}

void SFibBlockDescriptor::InitArchived(std::uint32_t blockSize, std::uint64_t archiveRef,
                                       const SDigestBytes& blockDigest) {
  const auto md5 = blockDigest.ToMd5();
  // Narrowed before the first assignment, so a refused reference changes nothing: 4294967295 still
  // fits, 4294967296 does not.
  const auto value = util::checked_cast<std::uint32_t>(archiveRef);
  size = blockSize;
  location.SetArchived();
  CopyDigest(digest, md5);
  locationData = value;
  flags = kWrittenFlag;
}

void SFibBlockDescriptor::InitBlockInBlob(std::uint32_t blockSize, std::uint64_t value, std::uint64_t blobId,
                                          std::uint64_t offset, const SDigestBytes& blockDigest) {
  const auto md5 = blockDigest.ToMd5();
  // Packed into a local before any field is set, so an exception from the packing leaves the
  // record whole. All three values share the single 64-bit location field.
  const std::uint64_t packed = PackBlobLocation(value, blobId, offset);
  size = blockSize;
  location.SetBlockInBlob();
  CopyDigest(digest, md5);
  locationData = packed;
  flags = kWrittenFlag;
}

void SFibBlockDescriptor::InitBlockInBlobReserved(std::uint32_t blockSize, std::uint64_t value,
                                                  const SDigestBytes& blockDigest) {
  const auto md5 = blockDigest.ToMd5();
  size = blockSize;
  location.SetBlockInBlobReserved();
  CopyDigest(digest, md5);
  locationData = PackReservedBlobLocation(value);
  flags = kWrittenFlag;
}

// Points the block at a storage block while size and digest stay. Of the FIB setters this one
// alone touches flags: it marks the block written and drops a pending-commit mark. The others
// leave both marks alone.
void SFibBlockDescriptor::SetStored(std::uint64_t blockId) {
  location.SetStored();
  locationData = blockId;
  flags = kWrittenFlag;
}

void SFibBlockDescriptor::SetReserved(std::uint64_t value) {
  // The value shares the location field with an archive reference and is read back through
  // GetArchId, which returns 32 bits; hence the same limit as in SetArchived.
  const auto stored = util::checked_cast<std::uint32_t>(value);
  location.SetReserved();
  locationData = stored;
}

void SFibBlockDescriptor::SetArchived(std::uint64_t archiveRef) {
  const auto stored = util::checked_cast<std::uint32_t>(archiveRef);
  location.SetArchived();
  locationData = stored;
}

void SFibBlockDescriptor::SetBlockInBlob(std::uint64_t value, std::uint64_t blobId, std::uint64_t offset) {
  const std::uint64_t packed = PackBlobLocation(value, blobId, offset);
  location.SetBlockInBlob();
  locationData = packed;
}

void SFibBlockDescriptor::SetBlockInBlobReserved(std::uint64_t value) {
  location.SetBlockInBlobReserved();
  locationData = PackReservedBlobLocation(value);
}

std::uint8_t SFibBlockDescriptor::GetLocation(std::uint64_t& blockId) const {
  // The location data is a block id for the stored type only; otherwise it may be an archive
  // reference or a packed blob location. An archived block with reference 7 therefore yields
  // 0xFFFFFFFFFFFFFFFF here, not 7, so that no caller takes the 7 for a storage block.
  blockId = location.IsStored() ? locationData : kNoBlockId;
  return location.type;
}

std::uint32_t SFibBlockDescriptor::GetArchId() const {
  // Both accepted types get their value through a checked 32-bit cast, so the narrowing below
  // loses nothing. A stored block's id could be wider and is refused.
  if (!location.IsArchived() && !location.IsReserved()) ThrowNotArchived();
  return static_cast<std::uint32_t>(locationData);
}

std::vector<std::uint8_t> SFibBlockDescriptor::GetDigest() const { return DigestVector(digest); }
void SFibBlockDescriptor::GetDigest(pool::pooled_buffer_t& target) const { DigestToPooled(digest, target); }

void SFibBlockDescriptorV7::InitStored(std::uint32_t blockSize, const SDigestBytes& blockDigest, std::uint64_t blockId,
                                       const keyset_id_ptr_t& keySet) {
  // The base call comes first because it may refuse the digest; the key set id is then still
  // untouched as well. The same order holds in the other V7 Init methods.
  SFibBlockDescriptor::InitStored(blockSize, blockDigest, blockId);
  WriteKeySetIdIfGiven(keySetId, keySet);
}

void SFibBlockDescriptorV7::InitArchived(std::uint32_t blockSize, std::uint64_t archiveRef,
                                         const SDigestBytes& blockDigest, const keyset_id_ptr_t& keySet) {
  SFibBlockDescriptor::InitArchived(blockSize, archiveRef, blockDigest);
  WriteKeySetIdIfGiven(keySetId, keySet);
}

void SFibBlockDescriptorV7::InitBlockInBlob(std::uint32_t blockSize, std::uint64_t value, std::uint64_t blobId,
                                            std::uint64_t offset, const SDigestBytes& blockDigest,
                                            const keyset_id_ptr_t& keySet) {
  SFibBlockDescriptor::InitBlockInBlob(blockSize, value, blobId, offset, blockDigest);
  WriteKeySetIdIfGiven(keySetId, keySet);
}

void SFibBlockDescriptorV7::InitBlockInBlobReserved(std::uint32_t blockSize, std::uint64_t value,
                                                    const SDigestBytes& blockDigest, const keyset_id_ptr_t& keySet) {
  SFibBlockDescriptor::InitBlockInBlobReserved(blockSize, value, blockDigest);
  WriteKeySetIdIfGiven(keySetId, keySet);
}

keyset_id_ptr_t SFibBlockDescriptorV7::GetKeySetId() const { return ReadKeySetId(keySetId); }
void SFibBlockDescriptorV7::SetKeySetId(const keyset_id_ptr_t& keySet) { WriteKeySetId(keySetId, keySet); }

// --- Patch block descriptor -------------------------------------------------

void SPatchBlockDescriptor::InitSparse(std::uint64_t fibBlock, std::uint32_t blockSize,
                                       const SDigestBytes& blockDigest) {
  const auto md5 = blockDigest.ToMd5();
  size = blockSize;
  location.SetSparse();
  CopyDigest(digest, md5);
  // A sparse patch block carries kNoBlockId, whereas a sparse FIB block carries 0. Code that
  // handles both kinds must test the type, not the location data.
  locationData = kNoBlockId;
  fibBlockId = fibBlock;
}

void SPatchBlockDescriptor::InitStored(std::uint64_t fibBlock, std::uint32_t blockSize, const SDigestBytes& blockDigest,
                                       std::uint64_t blockId) {
  const auto md5 = blockDigest.ToMd5();
  size = blockSize;
  location.SetStored();
  CopyDigest(digest, md5);
  locationData = blockId;
  fibBlockId = fibBlock;
}

// Claims the record for a FIB block whose contents are not known yet. The setters below change
// only type and location data, so size and digest stay zero until InitSparse or InitStored fills
// them.
void SPatchBlockDescriptor::InitReserved(std::uint64_t fibBlock) {
  size = 0;
  location.SetReserved();
  std::memset(digest, 0, sizeof(digest));
  locationData = kNoBlockId;
  fibBlockId = fibBlock;
}

// Takes 32 bits already, so unlike the FIB setter it needs no range check and cannot throw for a
// large value.
void SPatchBlockDescriptor::SetReserved(std::uint32_t value) {
  location.SetReserved();
  locationData = value;
}

void SPatchBlockDescriptor::SetArchived(std::uint32_t archiveRef) {
  location.SetArchived();
  locationData = archiveRef;
}

void SPatchBlockDescriptor::SetStored(std::uint64_t blockId) {
  location.SetStored();
  locationData = blockId;
}

std::uint8_t SPatchBlockDescriptor::GetLocation(std::uint64_t& blockId) const {
  blockId = location.IsStored() ? locationData : kNoBlockId;
  return location.type;
}

std::uint32_t SPatchBlockDescriptor::GetArchId() const {
  // Stricter than the FIB form, which also accepts reserved blocks. After InitReserved the
  // location data is kNoBlockId, and cut to 32 bits it would pass for the reference 0xFFFFFFFF.
  if (!location.IsArchived()) ThrowNotArchived();
  return static_cast<std::uint32_t>(locationData);
}

std::vector<std::uint8_t> SPatchBlockDescriptor::GetDigest() const { return DigestVector(digest); }
void SPatchBlockDescriptor::GetDigest(pool::pooled_buffer_t& target) const { DigestToPooled(digest, target); }

void SPatchBlockDescriptorV7::InitStored(std::uint64_t fibBlock, std::uint32_t blockSize,
                                         const SDigestBytes& blockDigest, std::uint64_t blockId,
                                         const keyset_id_ptr_t& keySet) {
  SPatchBlockDescriptor::InitStored(fibBlock, blockSize, blockDigest, blockId);
  WriteKeySetIdIfGiven(keySetId, keySet);
}

keyset_id_ptr_t SPatchBlockDescriptorV7::GetKeySetId() const { return ReadKeySetId(keySetId); }
void SPatchBlockDescriptorV7::SetKeySetId(const keyset_id_ptr_t& keySet) { WriteKeySetId(keySetId, keySet); }

// --- Storage block descriptor -----------------------------------------------

void SStgBlockDescriptor::Init(bool deduplicated, std::uint8_t compressionType, std::uint64_t storageOffset,
                               std::uint32_t allocationSize, std::uint32_t compressed, std::uint32_t source,
                               const SDigestBytes& blockDigest, std::uint32_t usage) {
  digest::SMd5DigestValue md5;
  // Only the digest conversion can fail on bad input, so it alone is wrapped to add context, and
  // it runs before any field is written.
  try {
    md5 = blockDigest.ToMd5();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to initialize data block descriptor.", e);
  }
  format = kCurrentFormat;
  usageCounter = usage;
  offset = storageOffset;
  allocSize = allocationSize;
  dedup = deduplicated ? 1 : 0;
  CopyDigest(digest, md5);
  compression = compressionType;
  zero = 0;
  compressedSize = compressed;
  sourceSize = source;
}

// Describes a free piece of the storage file: usage 0 with an offset and a size. Deduplication
// mark, digest, compression and the two data sizes keep their former bytes, so test IsUsed before
// reading them. DumpCommonCells leaves them out and MakeBlockRef refuses such a record.
void SStgBlockDescriptor::InitPlain(std::uint64_t storageOffset, std::uint32_t allocationSize) {
  format = kCurrentFormat;
  usageCounter = 0;
  offset = storageOffset;
  allocSize = allocationSize;
}

void SStgBlockDescriptor::InitV2(bool deduplicated, std::uint32_t usage, std::uint64_t storageOffset,
                                 std::uint32_t allocationSize, const SDigestBytes& blockDigest) {
  const auto md5 = blockDigest.ToMd5();
  // The fields from compression onward exist for format 4 only and are not written here.
  // MakeBlockRef does not read them for the older formats; other code has to check IsLegacyFormat
  // first.
  format = 2;
  usageCounter = usage;
  offset = storageOffset;
  allocSize = allocationSize;
  dedup = deduplicated ? 1 : 0;
  CopyDigest(digest, md5);
}

void SStgBlockDescriptor::InitV1(std::uint64_t storageOffset, const SDigestBytes& blockDigest) {
  const auto md5 = blockDigest.ToMd5();
  format = 1;
  usageCounter = 1;
  offset = storageOffset;
  // This format records no allocation size. Callers have to ask HasSize before they calculate with
  // the field, or 0xFFFFFFFF counts as a block of almost 4 GiB. The usage counter is fixed at 1,
  // so the block counts as used.
  allocSize = kNoSize;
  dedup = 0;
  CopyDigest(digest, md5);
}

std::vector<std::uint8_t> SStgBlockDescriptor::GetDigest() const { return DigestVector(digest); }
void SStgBlockDescriptor::GetDigest(pool::pooled_buffer_t& target) const { DigestToPooled(digest, target); }

void SStgBlockDescriptor::DumpCommonCells(util::text_table_t& table, std::uint64_t blockId) const {
  // Packed fields are copied out: the table takes its cells by reference.
  const std::uint64_t storageOffset = offset;
  const std::uint32_t allocationSize = allocSize;
  const std::uint32_t usage = usageCounter;
  const std::uint32_t compressed = compressedSize;
  const std::uint32_t source = sourceSize;
  table << blockId << (IsUsed() ? "" : "*") << static_cast<std::uint32_t>(format) << storageOffset << allocationSize;
  // Five cells are filled by now. With the 12 columns of AddBlocksTableColumns the loop blanks
  // cells 5 to 10, six in all, as many as a used block writes below. The last cell, the key set
  // id, is left to DumpRow in either case.
  if (!IsUsed()) {
    // A free block shows nothing after its allocation size.
    for (int cell = 5; cell < table.get_column_count() - 1; ++cell) table << "";
    return;
  }
  table << (IsDeduplicated() ? "X" : "") << usage << util::bytes_to_hex(digest, sizeof(digest))
        << GetCompressionName(compression) << compressed << source;
}

shared::SDataBlockRef SStgBlockDescriptor::MakeBlockRef(pool::pooled_buffer_t& digest) const {
  if (!IsUsed()) throw exc::runtime_exc_t("Released block cannot be restored.");
  // The parameter hides the field of the same name, hence the explicit this. The buffer is filled
  // before the format is examined, so it holds the digest even when the switch throws.
  digest.assign(this->digest, sizeof(this->digest));
  // The format tells which fields can be relied on. Format 4 passes compression and all sizes, the
  // next case only offset and allocation size, the last only the offset. An unknown format throws,
  // since its fields could not be interpreted.
  switch (format) {
    case kCurrentFormat:
      return shared::SDataBlockRef::InitInBlock(offset, compression, sourceSize, allocSize, compressedSize);
    case shared::SDataBlockRef::kFormatKsf:
      return shared::SDataBlockRef::InitWithSize(offset, allocSize);
    case shared::SDataBlockRef::kFormatRbk:
      return shared::SDataBlockRef::InitPlain(offset);
    default:
      throw exc::runtime_exc_t("Unexpected block format: [%1]", static_cast<std::uint32_t>(format));
  }
}

void SStgBlockDescriptor::MakeRestoreDescriptor(std::uint16_t tag, shared::SBlockRestoreDescriptor& descriptor) const {
  pool::pooled_buffer_t blockDigest;
  const shared::SDataBlockRef location = MakeBlockRef(blockDigest);
  descriptor.InitDataBlock(tag, location, blockDigest, nullptr);
}

// Hides the base method rather than overriding it: a virtual function would add a hidden pointer
// and break the fixed 60-byte layout. The static type therefore decides, and a V7 record handled
// as SStgBlockDescriptor would give a restore descriptor without its key set.
void SStgBlockDescriptorV7::MakeRestoreDescriptor(std::uint16_t tag,
                                                  shared::SBlockRestoreDescriptor& descriptor) const {
  pool::pooled_buffer_t blockDigest;
  const shared::SDataBlockRef location = MakeBlockRef(blockDigest);
  descriptor.InitDataBlock(tag, location, blockDigest, GetKeySetId());
}

void SStgBlockDescriptor::VerifyData(std::uint64_t blockId, const keyset_id_ptr_t& keySet,
                                     shared::IDataBlockReader& reader,
                                     const std::shared_ptr<io::stg::IStgExtent>& extent,
                                     CStgCheckContext& context) const {
  // The caller passes the key set because this form has no field for it. Free blocks are skipped
  // too, as MakeBlockRef would throw for them.
  if (IsUsed() && crypto::CKeySetId::IsNullPtr(keySet)) {
    pool::pooled_buffer_t recorded;
    const shared::SDataBlockRef location = MakeBlockRef(recorded);
    const io::block::data_block_ref_t block = reader.ReadBlock(extent, location, recorded, nullptr, 0);
    const io::block::content_ref_t content = block->GetContentRef();
    // The calculator is given the block's compression along with its content, so the digest is
    // computed from what the reader returned and not from the sizes in the record.
    const pool::pooled_buffer_t computed = context.GetDigestCalc()->CalcDigest(block->GetCompression(), *content);
    context.CheckDigest(computed, recorded, blockId);
  }
  // Reached for skipped blocks as well, so progress advances by one per record and not per block
  // read. An exception from the read or from an unknown format leaves before this step.
  context.GetProgress().Step3();
}

void SStgBlockDescriptor::DumpRow(util::text_table_t& table, std::uint64_t blockId) const {
  DumpCommonCells(table, blockId);
  table << "";
}

// Free records go through this check too, unlike in VerifyData, so a block that is marked free can
// still be compared with the references found.
void SStgBlockDescriptor::CheckRefs(std::uint64_t blockId, CStgCheckContext& context) const {
  context.CountBlockRecord();
  context.CheckStgBlock(blockId, *this);
  context.GetProgress().Step2();
}

void SStgBlockDescriptorV7::Init(bool deduplicated, std::uint8_t compressionType, std::uint64_t storageOffset,
                                 std::uint32_t allocationSize, std::uint32_t compressed, std::uint32_t source,
                                 const SDigestBytes& blockDigest, std::uint32_t usage, const keyset_id_ptr_t& keySet) {
  SStgBlockDescriptor::Init(deduplicated, compressionType, storageOffset, allocationSize, compressed, source,
                            blockDigest, usage);
  WriteKeySetIdIfGiven(keySetId, keySet);
}

keyset_id_ptr_t SStgBlockDescriptorV7::GetKeySetId() const { return ReadKeySetId(keySetId); }

void SStgBlockDescriptorV7::DumpRow(util::text_table_t& table, std::uint64_t blockId) const {
  DumpCommonCells(table, blockId);
  // InitPlain does not clear the key set id, so a free record may still hold an old one. The cell
  // stays blank for it, while a used block without a key set shows "null".
  if (!IsUsed()) {
    table << "";
    return;
  }
  const auto keySet = GetKeySetId();
  table << (keySet ? keySet->ToString() : std::string("null"));
}

// --- Index records ----------------------------------------------------------

void SDedupRec::Init(const SDigestBytes& blockDigest, std::uint64_t storageBlockId) {
  const auto md5 = blockDigest.ToMd5();
  CopyDigest(digest, md5);
  blockId = storageBlockId;
}

std::vector<std::uint8_t> SDedupRec::GetDigest() const { return DigestVector(digest); }

void SDedupRec::Dump(const CDumpIndent& indent, std::ostream& out) const {
  out << indent.GetText() << "(" << util::bytes_to_hex(digest, sizeof(digest)) << ", " << GetBlockId() << ")"
      << std::endl;
}

void SDedupRec::Check(CStgCheckContext& context) const {
  // SDigestBytes only points at the digest inside this record and copies nothing, so the record
  // must stay in place during the call.
  context.CheckDedupEntry(GetBlockId(), SDigestBytes(digest, sizeof(digest)));
}

void SFreeBlockRec::Init(std::uint32_t allocationSize, std::uint64_t storageBlockId) {
  size = allocationSize;
  blockId = storageBlockId;
}

bool SFreeBlockRec::Less(const SFreeBlockRec& other) const {
  const std::uint32_t mine = size;
  const std::uint32_t theirs = other.size;
  // Size decides first, so (4096, 9) comes before (8192, 1). Equal sizes fall through to the block
  // id, which puts (4096, 3) before (4096, 9) and keeps blocks of one size distinct. Two identical
  // records are not less than each other, as a strict ordering requires.
  if (mine != theirs) return mine < theirs;
  return GetBlockId() < other.GetBlockId();
}

void SFreeBlockRec::Dump(const CDumpIndent& indent, std::ostream& out) const {
  out << indent.GetText() << "(" << GetSize() << ", " << GetBlockId() << ")" << std::endl;
}

void SFreeBlockRec::Log(const CDumpIndent& indent) const {
  logging::channels::stg().info(indent.GetText() + "(" + util::to_str(GetSize()) + ", " + util::to_str(GetBlockId()) +
                                ")");
}

void SFreeBlockRec::Check(CStgCheckContext& context) const { context.CheckFreeEntry(GetBlockId(), GetSize()); }

// --- Forms and dump columns -------------------------------------------------

bool IsV7DescriptorVersion(shared::stg_version_t formatVersion) {
  return shared::IsV7DescriptorStgVersion(formatVersion);
}

// Kept apart from IsV7DescriptorVersion because the two can disagree for an unknown version above
// 6. Asking the wrong one would step through the blocks table by 44 bytes instead of 60, or the
// reverse.
bool IsV7BlocksTableVersion(shared::stg_version_t formatVersion) {
  return shared::IsV7BlocksTableStgVersion(formatVersion);
}

// Order and number must match what DumpCommonCells and DumpRow write: eleven common cells, then
// the key set. A column added here needs a cell in both the used and the free branch.
void AddBlocksTableColumns(util::text_table_t& table) {
  table.add_column("Block ID", 10);
  table.add_column("Free", 4);
  table.add_column("Format", 6);
  table.add_column("Stg. offset", 11);
  table.add_column("Alloc size", 11);
  table.add_column("Deduplication", 13);
  table.add_column("Usage cntr.", 11);
  table.add_column("Digest", 32);
  table.add_column("Compression type", 16);
  table.add_column("Compressed size", 15);
  table.add_column("Source size", 11);
  table.add_column("KeySet ID", 32);
}

const char* GetCompressionName(std::uint8_t compressionType) {
  switch (compressionType) {
    case 2:
      return "RL";
    case 3:
      return "ZLH";
    case 4:
      return "ZLL";
    case 7:
      return "LZ4";
    case 255:
      return "";
    // An unknown code gives a mark instead of an exception, so a dump can go on past a damaged
    // record. Records of formats 1 and 2 may also land here, as their Init methods leave the
    // compression byte unset.
    default:
      return "**";
  }
}

}  // namespace stglib::tstg
