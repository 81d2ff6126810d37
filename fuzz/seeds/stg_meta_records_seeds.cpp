// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the storage's metadata records: snapshot slot headers, and the
// folder items, key sets and block records that metadata pages hold.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/tstg/internal/meta/banks/bank_header.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/records/keyset_rec.h"
#include "StgLib/stglib/tstg/internal/meta/records/slot_hdr.h"
#include "core/crypto/keyset_id.h"
#include "crypto/keyset.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"
#include "io/block/compression_spec.h"

namespace fuzzseeds {
namespace {

using namespace stglib::tstg;

// ---------------------------------------------------------------- slot headers

// The slot formats of the target's first byte (bits 0-1); bit 2 has the
// target pad the input to the slot size and stamp the checksum.
constexpr std::uint8_t kSlotFormat0 = 0, kSlotFormat5 = 1, kSlotFormat9 = 2, kSlotFormatUnknown = 3;
// Combined with a format by OR, for example 1 | 4 = 5 for a format 5 slot that the target pads and
// stamps.
constexpr std::uint8_t kPadAndStamp = 4;

// A header with a snapshot of three banks.
std::shared_ptr<CSlotHdrRw> sample_slot(std::int32_t slotFormat) {
  auto holder = CSlotHdrRw::CreateEmpty(slotFormat);
  CSlotHdr& header = *holder->GetHdr();
  // The snapshot is changed as a copy and put back with SetSnapshot, so the fields not named here
  // keep the values of the empty header.
  SMetaSnapshot snapshot = header.GetSnapshot();
  snapshot.version = 12;
  // The banks start behind 3 * 4096 = 12288 bytes and follow each other without gaps: at 12288,
  // 4214784 and 8417280. The third ends at 12619776, which is exactly this value. A change to the
  // bank size or count must be made here, in banksCount and in the loop below alike.
  snapshot.storageEof = 3 * 4202496 + 3 * 4096;
  snapshot.banksCount = 3;
  // The page indexes below name banks 0, 1 and 2, so each falls into one of the three banks of the
  // snapshot.
  snapshot.refs.dirRoot.rootFolderPage = MakeAbsPageIndex(0, 1);
  snapshot.refs.dirRoot.childrenCount = 2;
  snapshot.refs.blocksStore.blocksRootPage = MakeAbsPageIndex(1, 0);
  snapshot.refs.blocksStore.blocksCount = 1500;
  snapshot.refs.blocksStore.freeTreeRootPage = MakeAbsPageIndex(1, 7);
  snapshot.refs.blocksStore.dedupTreeRootPage = MakeAbsPageIndex(2, 3);
  snapshot.refs.cryptoStore.firstPage = MakeAbsPageIndex(0, 2);
  header.SetSnapshot(snapshot);
  for (std::uint32_t bank = 0; bank < 3; ++bank) {
    // The 64-bit factor keeps the offset from being computed in 32 bits, which would wrap for
    // larger bank numbers. AddBank comes first, as SetBankEntry refers to the bank by its index.
    header.AddBank(3 * 4096 + bank * std::uint64_t{4202496}, 4202496);
    // The last argument differs for each bank, 0x10C3, 0x20C3 and 0x30C3, so that mixed-up entries
    // can be told apart.
    header.SetBankEntry(bank, 4202496, 0x1000 * (bank + 1) + 0xC3);
  }
  return holder;
}

// The slot's bytes up to its last used bank entry: the parser counts the
// bytes the buffer does not hold as zeros, so this is the same header.
std::string slot_bytes(const CSlotHdrRw& holder) {
  const std::vector<std::uint8_t> bytes = CSlotHdrRw::Serialize(holder);
  std::size_t end = bytes.size();
  // Trimming stops at the end of the used table entries, 16 bytes each, so three banks keep at
  // least 48 bytes of table. Without this limit, zero bytes at the end of the last used entry
  // would be cut off too.
  const std::size_t minimum = CSlotHdr::kTableOffset + 16 * holder.GetHdr()->GetUsedBankCount();
  while (end > minimum && bytes[end - 1] == 0) --end;
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

void slot_hdr_seeds(const seeds_t& seeds) {
  // The choice byte and the format given to the writer agree in these seeds, except for the two at
  // the end, where the mismatch is the point.
  seeds.add("empty-format0", kSlotFormat0, slot_bytes(*CSlotHdrRw::CreateEmpty(0)));
  seeds.add("banks-format0", kSlotFormat0, slot_bytes(*sample_slot(0)));
  seeds.add("banks-format5", kSlotFormat5, slot_bytes(*sample_slot(5)));
  seeds.add("banks-format9", kSlotFormat9, slot_bytes(*sample_slot(9)));
  seeds.add("padded-format5", kSlotFormat5 | kPadAndStamp, slot_bytes(*sample_slot(5)));
  // A format-0 table (248 entries) in a format-9 slot: the declared size
  // wins, and the stamped CRC-32C makes it parse.
  seeds.add("format0-table-in-format9", kSlotFormat9 | kPadAndStamp, slot_bytes(*sample_slot(0)));
  // The bytes are a well-formed format 9 slot; only the choice byte makes the format unknown.
  seeds.add("unknown-format", kSlotFormatUnknown, slot_bytes(*sample_slot(9)));
}

// ---------------------------------------------------------------- page records

// The target's record choice (first byte modulo 5).
constexpr std::uint8_t kDirItem = 0, kKeySet = 1, kFibBlock = 2, kPatchBlock = 3, kStgBlock = 4;

// A record zeroed, then filled by its writer.
template <class T, class Init>
std::string record(Init init) {
  T value;
  // Clearing the whole object also clears padding and any field the writer leaves alone, so the
  // seed's bytes are the same on each run. The cast to void* keeps compilers from warning about
  // types that are not trivial.
  std::memset(static_cast<void*>(&value), 0, sizeof(T));
  init(value);
  // The seed is the object's memory as it stands, so T must hold its data inline, without pointers
  // to data elsewhere.
  return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Shared by the records below that carry a digest, so the block and de-duplication seeds have the
// same 16 bytes for the fuzzer to combine.
const std::vector<std::uint8_t> kDigest = {0x8F, 0x14, 0xE4, 0x5F, 0xCE, 0xEA, 0x16, 0x7A,
                                           0x5A, 0x36, 0xDE, 0xDD, 0x4B, 0xEA, 0x25, 0x43};

void stg_meta_records_seeds(const seeds_t& seeds) {
  // One seed for each kind of directory item. In each, the Init call comes first and sets up the
  // kind, and the setters then add state to that item.
  seeds.add("dir-folder", kDirItem, record<SDirItemRec>([](auto& r) {
              r.InitFolder("Machines", MakeAbsPageIndex(0, 9));
              r.folder.itemsCount = 4;
            }));
  seeds.add("dir-ext-fib", kDirItem, record<SDirItemRec>([](auto& r) {
              r.InitExtFib("disk-0.vmdk", MakeAbsPageIndex(1, 2), MakeAbsPageIndex(1, 3), 1);
              r.SetExtFibState(2);
              r.SetPropertiesPage(MakeAbsPageIndex(1, 4));
            }));
  seeds.add("dir-int-fib", kDirItem, record<SDirItemRec>([](auto& r) {
              r.InitIntFib("config.xml", MakeAbsPageIndex(2, 0), MakeAbsPageIndex(2, 1), 0);
              r.SetVersionTablePage(MakeAbsPageIndex(2, 5));
              r.SetUpdateInProgress();
            }));
  seeds.add("dir-patch", kDirItem, record<SDirItemRec>([](auto& r) {
              // The ULL suffix is needed: 64 << 30 is 68719476736, or 64 GiB, which does not fit
              // in a 32-bit int.
              r.InitPatch("disk-0.vmdk.patch", MakeAbsPageIndex(3, 0), 64ULL << 30);
            }));
  seeds.add("dir-increment", kDirItem, record<SDirItemRec>([](auto& r) {
              r.InitIncrement("disk-0.vmdk.inc", MakeAbsPageIndex(3, 8));
              r.SetIncrementInProgress(true);
            }));

  // The lambdas below capture the id and the time by reference. That works because record calls
  // them before it returns, while both are still alive.
  const auto keySetId = id_of(0x42);
  FILETIME time{};
  // A fixed time instead of the clock, so that writing the seeds again gives the same files.
  time.dwLowDateTime = 0x12345678;
  time.dwHighDateTime = 0x01D9F000;
  seeds.add("keyset", kKeySet, record<SKeySetRec>([&](auto& r) {
              // The hint has a character outside ASCII, written as an escape so that the source's
              // encoding does not matter. The inactive key set below has an empty hint instead.
              r.Init(*keySetId, crypto::enAes256Cbc, L"Kennwort f\u00fcr Sicherung", crypto::enStorageRole, time);
              r.SetKeysPage(MakeAbsPageIndex(0, 20));
              r.SetRepairPage(MakeAbsPageIndex(0, 21));
            }));
  seeds.add("keyset-inactive", kKeySet, record<SKeySetRec>([&](auto& r) {
              r.Init(*id_of(0x17), crypto::enAes256Cbc, L"", crypto::enMetaRole, time);
              r.SetInactive(true);
            }));

  // The four seeds put a block in each of four states: stored, archived, inside a blob and sparse.
  // Stored and in-blob blocks carry a key set, the other two do not.
  seeds.add("fib-stored", kFibBlock,
            record<SFibBlockDescriptorV7>([&](auto& r) { r.InitStored(1 << 20, kDigest, 4711, keySetId); }));
  seeds.add("fib-archived", kFibBlock,
            record<SFibBlockDescriptorV7>([&](auto& r) { r.InitArchived(1 << 20, 77, kDigest, nullptr); }));
  seeds.add("fib-in-blob", kFibBlock, record<SFibBlockDescriptorV7>([&](auto& r) {
              // The offset is written as ten units of kBlobOffsetAlign, so it stays aligned if
              // that constant changes.
              r.InitBlockInBlob(65536, 3, 7, 10 * kBlobOffsetAlign, kDigest, keySetId);
            }));
  seeds.add("fib-sparse", kFibBlock, record<SFibBlockDescriptorV7>([&](auto& r) { r.InitSparse(1 << 20, kDigest); }));

  seeds.add("patch-stored", kPatchBlock,
            record<SPatchBlockDescriptorV7>([&](auto& r) { r.InitStored(12, 1 << 20, kDigest, 4712, keySetId); }));
  seeds.add("patch-archived", kPatchBlock, record<SPatchBlockDescriptorV7>([&](auto& r) {
              // An archived patch block takes two steps: it is set up as stored, with 0 in place
              // of a block id, and then switched to archived with 78.
              r.InitStored(13, 1 << 20, kDigest, 0);
              r.SetArchived(78);
            }));
  seeds.add("patch-reserved", kPatchBlock, record<SPatchBlockDescriptorV7>([](auto& r) { r.InitReserved(14); }));

  // The target reads these bytes as a blocks-table record, a de-duplication
  // record and a free-blocks record at once.
  seeds.add("stg-block", kStgBlock, record<SStgBlockDescriptorV7>([&](auto& r) {
              r.Init(true, io::block::kCompressionLz4, 1 << 22, 40960, 38000, 65536, kDigest, 2, keySetId);
            }));
  // The older writers fill the same V7 structure, so these seeds are as long as the one above, and
  // the fields that a writer does not set stay zero from record.
  seeds.add("stg-block-v2", kStgBlock,
            record<SStgBlockDescriptorV7>([&](auto& r) { r.InitV2(false, 1, 1 << 23, 65536, kDigest); }));
  seeds.add("stg-block-v1", kStgBlock, record<SStgBlockDescriptorV7>([&](auto& r) { r.InitV1(1 << 24, kDigest); }));
  seeds.add("stg-block-free", kStgBlock, record<SStgBlockDescriptorV7>([](auto& r) { r.InitPlain(1 << 25, 4096); }));
  // These two have the length of their own types, not that of a blocks-table record, though they
  // go to the target under the same choice.
  seeds.add("dedup-record", kStgBlock, record<SDedupRec>([&](auto& r) { r.Init(kDigest, 4711); }));
  seeds.add("free-record", kStgBlock, record<SFreeBlockRec>([](auto& r) { r.Init(40960, 4713); }));
}

const registration_t registration{{"slot_hdr_fuzz", slot_hdr_seeds}, {"stg_meta_records_fuzz", stg_meta_records_seeds}};

}  // namespace
}  // namespace fuzzseeds
