// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the packed metadata records of the current storage format from
// arbitrary bytes: directory items, key-set records, FIB, patch and storage
// block descriptors (V7 forms, which hold the short forms), de-duplication
// and free-blocks records, as they lie in a metadata page. The first byte
// chooses the record. A failure must be one of the program's exceptions;
// a record whose name or hint reads must write back to the same name or
// hint (a hint up to the first NUL it decodes to); a storage block
// descriptor that gives a location gives one of its own format and a
// restore descriptor that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/records/keyset_rec.h"
#include "StgLib/stglib/tstg/internal/meta/records/stg_check_context.h"
#include "core/crypto/keyset_id.h"
#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "core/util/text_table.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using namespace stglib::tstg;

void check(bool condition) {
  if (!condition) std::abort();
}

// The record as the input's bytes, zero-padded.
template <class T>
T record_of(const std::uint8_t* data, std::size_t size) {
  T record;
  std::memset(static_cast<void*>(&record), 0, sizeof(T));
  std::memcpy(static_cast<void*>(&record), data, std::min(size, sizeof(T)));
  return record;
}

void dir_item(const std::uint8_t* data, std::size_t size) {
  auto record = record_of<SDirItemRec>(data, size);
  try {
    const std::string name = record.GetName();
    auto copy = record;
    copy.SetName(name);
    check(std::memcmp(&copy, &record, sizeof(record)) == 0);
  } catch (const exc::exc_base_t&) {
  }
  try {
    check(record.GetContentFormat() <= 1);
  } catch (const exc::exc_base_t&) {
  }
  record.GetVersionTablePage();
  record.IsUpdateInProgress();
  record.IsIncrementInProgress();
  record.GetExtFibState();
  record.ResetPageRefs();
  check(record.GetPropertiesPage() == kNoPage);
}

void keyset(const std::uint8_t* data, std::size_t size) {
  auto record = record_of<SKeySetRec>(data, size);
  record.IsInactive();
  record.GetId();
  try {
    const std::wstring hint = record.GetHint();
    auto copy = record;
    copy.Init(*record.GetId(), record.GetAlgorithm(), hint, record.GetRole(), record.GetTime());
    // An overlong "\xC0\x80" reads as a NUL, which ends the hint once written back.
    check(copy.GetHint() == hint.substr(0, hint.find(L'\0')));
  } catch (const exc::exc_base_t&) {
  }
  record.SetInactive(true);
  check(record.IsInactive() == 1);
}

void fib(const std::uint8_t* data, std::size_t size) {
  const auto record = record_of<SFibBlockDescriptorV7>(data, size);
  std::uint64_t blockId = 0;
  const std::uint8_t type = record.GetLocation(blockId);
  check(type == SBlockLocation::kStored || blockId == kNoBlockId);
  try {
    record.GetArchId();
    check(record.location.IsArchived() || record.location.IsReserved());
  } catch (const exc::exc_base_t&) {
  }
  const SBlobLocation blob = UnpackBlobLocation(record.locationData);
  check(blob.blobId <= kMaxBlobId && blob.offset <= kMaxBlobOffset && blob.offset % kBlobOffsetAlign == 0);
  auto repacked = record;
  repacked.SetBlockInBlob(blob.value, blob.blobId, blob.offset);
  check(repacked.locationData == record.locationData);
  record.GetKeySetId();
  record.GetDigest();
}

void patch(const std::uint8_t* data, std::size_t size) {
  const auto record = record_of<SPatchBlockDescriptorV7>(data, size);
  std::uint64_t blockId = 0;
  record.GetLocation(blockId);
  try {
    record.GetArchId();
  } catch (const exc::exc_base_t&) {
  }
  record.GetKeySetId();
}

void stg_location(const std::shared_ptr<SStgBlockDescriptorV7>& record, bool v7) {
  const CAccessor4StgBlockDescriptor accessor(record, v7);
  stglib::shared::SBlockRestoreDescriptor descriptor;
  try {
    accessor.ExportRestoreDescriptor(0x1234, descriptor);
  } catch (const exc::exc_base_t&) {
    check(!descriptor.IsInitialized());
    return;
  }
  const stglib::shared::SDataBlockRef& location = descriptor.GetLocation();
  check(record->usageCounter != 0 && location.format == record->format);
  check(location.storageOffset == record->offset && descriptor.HasDigest());
  check((descriptor.GetKeySetId() != nullptr) == (v7 && record->GetKeySetId() != nullptr));
  const auto device = std::make_shared<io::mem_dev_tt<>>();
  io::binary_stream_tt stream(device);
  descriptor.Serialize(stream);
  device->seek(0);
  const auto back = stglib::shared::SBlockRestoreDescriptor::Deserialize(stream);
  check(back.GetLayerIndex() == 0x1234 && back.GetLocation().allocatedSize == location.allocatedSize &&
        back.GetLocation().compressedSize == location.compressedSize &&
        back.GetLocation().compression == location.compression && back.GetDigestValue() == descriptor.GetDigestValue());
}

void stg(const std::uint8_t* data, std::size_t size) {
  const auto located = std::make_shared<SStgBlockDescriptorV7>(record_of<SStgBlockDescriptorV7>(data, size));
  stg_location(located, true);
  stg_location(located, false);

  const auto record = record_of<SStgBlockDescriptorV7>(data, size);
  std::ostringstream out;
  util::text_table_t table(out, "|");
  AddBlocksTableColumns(table);
  record.DumpRow(table, 1);
  static_cast<const SStgBlockDescriptor&>(record).DumpRow(table, 2);
  std::ostringstream progress;
  CStgCheckContext context(nullptr, nullptr, 1048576, 0, 2, progress, [] { return std::int64_t{0}; });
  context.AddBlockRef(1, record.sourceSize, SDigestBytes(record.digest, sizeof(record.digest)));
  record.CheckRefs(1, context);
  record.CheckRefs(2, context);
  const auto dedup = record_of<SDedupRec>(data, size);
  dedup.Check(context);
  dedup.Dump(CDumpIndent(1), out);
  const auto free = record_of<SFreeBlockRec>(data, size);
  free.Check(context);
  free.Dump(CDumpIndent(1), out);
  check(!free.Less(free));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  ++data;
  --size;
  try {
    switch (choice % 5) {
      case 0:
        dir_item(data, size);
        break;
      case 1:
        keyset(data, size);
        break;
      case 2:
        fib(data, size);
        break;
      case 3:
        patch(data, size);
        break;
      default:
        stg(data, size);
        break;
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
