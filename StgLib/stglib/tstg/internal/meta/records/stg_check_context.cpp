// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/records/stg_check_context.h"

#include <cctype>

#include "compression/compressor.h"
#include "compression/digest_calc.h"
#include "core/exc/exceptions.h"
#include "core/util/byte_text.h"
#include "io/block/compression_spec.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/cout_multiplexor.h"

namespace stglib::tstg {

namespace {

// The highest value the 32-bit reference count can hold. One more increment would wrap it to 0, so
// AddBlockRef stops counting here.
constexpr std::uint32_t kMaxRefCount = 0xFFFFFFFF;

// Digest buffers print in upper case ("NULL" when empty), unlike digest values.
std::string UpperHexOf(const std::uint8_t* bytes, std::size_t size) {
  // A null pointer with size 0 is fine here, as it makes an empty range.
  std::string text = util::bytes_to_hex(util::byte_vector_t(bytes, bytes + size));
  if (size == 0) return text;
  // The cast to unsigned char is needed because toupper has undefined behaviour for negative char
  // values.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string HexOf(const SDigestBytes& digest) {
  return UpperHexOf(static_cast<const std::uint8_t*>(digest.data), digest.size);
}

std::string HexOf(const pool::pooled_buffer_t& buffer) {
  return UpperHexOf(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size());
}

}  // namespace

// The factory may be null: it is only stored here, and GetExternalFsFactory throws when someone
// asks for it. The digest calculator and the compressor are both built for the standard block
// size, the latter with no compression.
CStgCheckContext::CStgCheckContext(std::shared_ptr<CBlocksStore> blocksStore,
                                   std::shared_ptr<shared::IExtFsFactory> extFsFactory, std::uint64_t stdBlockSize,
                                   std::uint8_t clusterAlign, std::int32_t level)
    : m_blocksStore(std::move(blocksStore)),
      m_progress(level),
      m_extFsFactory(std::move(extFsFactory)),
      m_digestCalc(std::make_shared<alglib::calc::CDigestCalcImpl>(stdBlockSize)),
      m_compressor(std::make_shared<alglib::compress::CCompressorImpl>(io::block::kCompressionNone, stdBlockSize)),
      m_stdBlockSize(stdBlockSize),
      m_clusterAlign(clusterAlign),
      m_level(level) {}

// Differs from the other constructor only in what the progress gets; a member added to one
// initialiser list has to be added to the other.
CStgCheckContext::CStgCheckContext(std::shared_ptr<CBlocksStore> blocksStore,
                                   std::shared_ptr<shared::IExtFsFactory> extFsFactory, std::uint64_t stdBlockSize,
                                   std::uint8_t clusterAlign, std::int32_t level, std::ostream& progressOut,
                                   CCheckProgress::clock_t clock)
    : m_blocksStore(std::move(blocksStore)),
      m_progress(level, progressOut, std::move(clock)),
      m_extFsFactory(std::move(extFsFactory)),
      m_digestCalc(std::make_shared<alglib::calc::CDigestCalcImpl>(stdBlockSize)),
      m_compressor(std::make_shared<alglib::compress::CCompressorImpl>(io::block::kCompressionNone, stdBlockSize)),
      m_stdBlockSize(stdBlockSize),
      m_clusterAlign(clusterAlign),
      m_level(level) {}

CStgCheckContext::~CStgCheckContext() = default;

// The reference is to the member itself, so it must not outlive the context.
const std::shared_ptr<shared::IExtFsFactory>& CStgCheckContext::GetExternalFsFactory() const {
  if (!m_extFsFactory) throw exc::runtime_exc_t("External FS factory is not initialized");
  return m_extFsFactory;
}

// Every finding goes through here, which keeps the counter equal to the length of the list. The
// count is therefore of reported lines, not of errors met: index errors beyond their limit add
// nothing to it.
void CStgCheckContext::AddFinding(const std::string& text) {
  m_findings.push_back(text);
  ++m_findingsCount;
}

// The first reference to a block fixes the digest and size that CheckStgBlock and CheckDedupEntry
// compare with; later ones only raise the count. Three items that refer to block 7 leave one entry
// with count 3, which the blocks table must then show as its usage counter.
void CStgCheckContext::AddBlockRef(std::uint64_t blockId, std::uint32_t blockSize, const SDigestBytes& digest) {
  const auto it = m_referencedBlocks.find(blockId);
  if (it == m_referencedBlocks.end()) {
    m_referencedBlocks.emplace(blockId, block_ref_t{digest.ToMd5(), blockSize, 1});
    return;
  }
  // At the limit the count stays put, and each further reference adds this finding again.
  if (it->second.count == kMaxRefCount) {
    AddFinding(util::str_format("Block %1 Usage Counter overflow", blockId));
    return;
  }
  ++it->second.count;
}

// All AddBlockRef calls must come first, since a block missing from the map is taken as
// unreferenced. The pass also fills the map of free blocks, so it has to be complete before
// CheckFreeEntry or IsFreeBlock is used.
void CStgCheckContext::CheckStgBlock(std::uint64_t blockId, const SStgBlockDescriptor& descriptor) {
  const std::uint32_t usage = descriptor.usageCounter;
  const auto it = m_referencedBlocks.find(blockId);
  if (it == m_referencedBlocks.end()) {
    ++m_unreferencedRecords;
    // Only an unreferenced block with usage 0 counts as free. One with usage 2, say, gives a
    // finding and stays out of the map, so a free index entry for it is reported by CheckFreeEntry
    // as well.
    if (usage == 0)
      m_freeBlocks[blockId] = descriptor.allocSize;
    else
      AddFinding(util::str_format("Block %1 Usage Counter should be 0 but: %2", blockId, usage));
    return;
  }
  const block_ref_t& ref = it->second;
  const std::uint32_t sourceSize = descriptor.sourceSize;
  // Size, digest and usage are checked independently, so one record can give three findings. Each
  // text puts the value from the references first and the table's second: 3 references against a
  // stored usage of 2 print "3 != 2". Records in the legacy format skip the size comparison.
  if (!descriptor.IsLegacyFormat() && sourceSize != ref.size)
    AddFinding(util::str_format("Block %1 size mismatch. %2 != %3 ", blockId, ref.size, sourceSize));
  const SDigestBytes stored(descriptor.digest, sizeof(descriptor.digest));
  const digest::SMd5DigestValue storedDigest = stored.ToMd5();
  if (storedDigest != ref.digest)
    AddFinding(util::str_format("Block %1 digest mismatch. %2 != %3 ", blockId, ref.digest.ToString(),
                                storedDigest.ToString()));
  if (usage != ref.count)
    AddFinding(util::str_format("Block %1 Usage Counter mismatch. %2 != %3 ", blockId, ref.count, usage));
}

// Errors 1 to 20 are listed with their digest, error 21 adds the closing line, and from 22 on only
// the counter moves. A badly damaged index thus adds at most 21 lines.
void CStgCheckContext::ReportMissingDedupEntry(const SDigestBytes& digest) {
  ++m_dedupErrors;
  if (m_dedupErrors <= kMaxIndexErrors)
    AddFinding("Deduplication index not found for digest: " + HexOf(digest));
  else if (m_dedupErrors == kMaxIndexErrors + 1)
    AddFinding("Too many deduplication errors");
}

// Limited in the same way but with its own counter, so many deduplication errors don't hide the
// free index ones.
void CStgCheckContext::ReportMissingFreeEntry(std::uint32_t allocSize, std::uint64_t blockId) {
  ++m_freeErrors;
  if (m_freeErrors <= kMaxIndexErrors)
    AddFinding(util::str_format("Free block index not found for block with size: %1 id: %2", allocSize, blockId));
  else if (m_freeErrors == kMaxIndexErrors + 1)
    AddFinding("Too many free block index errors");
}

// Goes from an index entry back to the references, so it needs the complete reference map. An
// entry for a block that no item refers to is a finding, and its digest is then not compared.
void CStgCheckContext::CheckDedupEntry(std::uint64_t blockId, const SDigestBytes& digest) {
  const auto it = m_referencedBlocks.find(blockId);
  if (it == m_referencedBlocks.end()) {
    AddFinding(util::str_format("Deduplication Index. Block %1 points on unlinked (free) block", blockId));
    return;
  }
  const digest::SMd5DigestValue indexed = digest.ToMd5();
  if (indexed != it->second.digest)
    AddFinding(util::str_format("Deduplication Index. Block %1 digest mismatch. %2 != %3 ", blockId,
                                it->second.digest.ToString(), indexed.ToString()));
}

// Compares with the allocated sizes that CheckStgBlock noted. If the table gave 4096 for a free
// block and the index says 8192, the text ends in "4096 != 8192".
void CStgCheckContext::CheckFreeEntry(std::uint64_t blockId, std::uint32_t allocSize) {
  const auto it = m_freeBlocks.find(blockId);
  if (it == m_freeBlocks.end()) {
    AddFinding(util::str_format("Free block index table error. Block %1 is not free", blockId));
    return;
  }
  if (it->second != allocSize)
    AddFinding(util::str_format("Free block index table error. Block %1 size mismatch %2 != %3 ", blockId, it->second,
                                allocSize));
}

// Prints the computed digest first, whereas ReportBlockDigestMismatch prints the recorded one
// first and takes its arguments in that order too.
void CStgCheckContext::CheckDigest(const pool::pooled_buffer_t& computed, const pool::pooled_buffer_t& recorded,
                                   std::uint64_t blockId) {
  if (computed.IsEmpty() || recorded.IsEmpty()) return;
  if (computed.EqualBytes(recorded.data(), recorded.size())) return;
  AddFinding(util::str_format("Block %1. Digest mismatch. %2 != %3", blockId, HexOf(computed), HexOf(recorded)));
}

void CStgCheckContext::ReportWrongElementType(std::int32_t kind) {
  AddFinding(util::str_format("Wrong element type: %1", kind));
}

void CStgCheckContext::ReportCorruptedSlot() { AddFinding("Metadata slot is corrupted."); }

void CStgCheckContext::ReportBlockDigestMismatch(std::uint64_t blockIndex, const pool::pooled_buffer_t& recorded,
                                                 const pool::pooled_buffer_t& computed) {
  AddFinding(util::str_format("Block %1. Digest mismatch. %2 != %3", blockIndex, HexOf(recorded), HexOf(computed)));
}

void CStgCheckContext::ReportUnreadableBlock(std::uint64_t blockId, const std::string& error) {
  AddFinding(util::str_format("Block %1. Cannot read block data. %2", blockId, error));
}

// The place comes before the length in the parameters but after it in the text. Both are plain
// 64-bit numbers, so the compiler won't notice a swap.
void CStgCheckContext::ReportFibBlockLength(const std::string& path, std::uint64_t blockId, std::uint64_t offset,
                                            std::uint64_t place, std::uint64_t length) {
  AddFinding(util::str_format("FIB %1. Block %2 at offset %3 is %4 bytes long; its place in the file is %5 bytes long.",
                              path, blockId, offset, length, place));
}

void CStgCheckContext::ReportFibSizeMismatch(const std::string& path, std::uint64_t count, std::uint64_t covered,
                                             std::uint64_t fibSize) {
  AddFinding(util::str_format("FIB %1. Its %2 blocks cover %3 bytes; its recorded size is %4 bytes.", path, count,
                              covered, fibSize));
}

// Takes place before length, like ReportFibBlockLength, and prints them the other way round.
void CStgCheckContext::ReportEntryLength(const std::string& kind, const std::string& path, std::uint64_t entry,
                                         std::uint64_t blockId, std::uint64_t offset, std::uint64_t place,
                                         std::uint64_t length) {
  AddFinding(
      util::str_format("%1 %2. Entry %3: block %4 at offset %5 is %6 bytes long; its place in the file is %7 "
                       "bytes long.",
                       kind, path, entry, blockId, offset, length, place));
}

void CStgCheckContext::ReportEntryPastEnd(const std::string& kind, const std::string& path, std::uint64_t entry,
                                          std::uint64_t blockId, std::uint64_t fibSize, std::uint64_t blocks) {
  AddFinding(util::str_format("%1 %2. Entry %3: block %4 lies past the file's end; the file's %5 bytes hold %6 blocks.",
                              kind, path, entry, blockId, fibSize, blocks));
}

// The previous block id comes before the previous entry number, the reverse of the order used for
// the current entry.
void CStgCheckContext::ReportEntryOrder(const std::string& kind, const std::string& path, std::uint64_t entry,
                                        std::uint64_t blockId, std::uint64_t previousBlockId,
                                        std::uint64_t previousEntry) {
  AddFinding(util::str_format("%1 %2. Entry %3: block %4 does not follow block %5 of entry %6.", kind, path, entry,
                              blockId, previousBlockId, previousEntry));
}

void CStgCheckContext::ReportParseError(const std::string& text) { AddFinding("Failed to parse metadata. " + text); }

// The progress is finished even when there are no findings, and before any error text is written.
// The findings stay in the list, so GetFindings still works until Clear, and a second call would
// write them again.
void CStgCheckContext::Report() {
  m_progress.Finish();
  if (m_findings.empty()) return;
  std::string text;
  for (const auto& finding : m_findings) text += "Error: " + finding;
  CCommonLibCtx::Instance()->GetCoutMultiplexor()->WriteError(text);
}

// Afterwards every block looks unreferenced and none looks free, so no comparison may follow. The
// counts of visited records, unreferenced records and walked blocks are kept and can still be
// read.
void CStgCheckContext::Clear() {
  m_referencedBlocks.clear();
  m_freeBlocks.clear();
  m_findings.clear();
  m_findingsCount = 0;
}

}  // namespace stglib::tstg
