// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"

#include <cstring>
#include <optional>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "compression/digest_calc.h"
#include "core/exc/exceptions.h"
#include "core/util/bytes.h"
#include "core/util/format.h"
#include "core/util/le_coding.h"
#include "io/block/block_identity.h"
#include "io/block/zero_block_digest.h"

namespace stglib::tstg {

namespace {

// Writes, reads and checks the page that holds a storage's basic settings. CStgFormatRW keeps the
// raw page bytes: Format fills and writes a new page, Open reads an existing one, and both move
// the allocation position past it. SetInitialized changes only the bytes in memory, so Store must
// follow to put the flag on disk. CStgFormat::Create turns the same bytes into range-checked
// settings, then builds the digest calculators and block geometry from the block size.
std::uint32_t SlotFormatOfVersion(shared::stg_version_t version) {
  const std::optional<std::uint32_t> slotFormat = shared::GetStgVersionTraits(version).newSlotFormat;
  if (!slotFormat)
    throw exc::runtime_exc_t("Cannot initialize new storage with unsupported format version: [%1]",
                             util::to_str(static_cast<std::int32_t>(version)));
  return *slotFormat;
}

}  // namespace

// Decides on both sides whether the ID field has a meaning: Format refuses to write an ID for a
// version without it, and Parse leaves the field unread.
bool HasExternalStorageId(shared::stg_version_t version) { return shared::GetStgVersionTraits(version).externalId; }

// --- CStgFormatRW -------------------------------------------------------------

CStgFormatRW::CStgFormatRW(std::shared_ptr<shared::IStgFile> file, std::uint64_t pagePos)
    : m_file(std::move(file)), m_pagePos(pagePos) {}

std::shared_ptr<CStgFormatRW> CStgFormatRW::Format(const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos,
                                                   bool initialized, const std::string& digestType,
                                                   std::int32_t stdBlockSize, std::uint8_t clusterAlign,
                                                   std::uint32_t version, const util::guid_t& externalStorageId) {
  // Every refusal below comes before the file write, so a failed call leaves both the file and the
  // position untouched.
  auto rw = std::make_shared<CStgFormatRW>(file, pos.GetPos());
  std::uint8_t* page = rw->m_page.data();
  // Only the bytes before kFmtHeaderFieldsEnd are cleared here. The rest of the page keeps what
  // the new object holds, and is written along with it.
  std::memset(page, 0, kFmtHeaderFieldsEnd);
  util::store_le<std::uint32_t>(page + kFmtVersionOffset, version);
  util::store_le<std::uint32_t>(page + kFmtSlotFormatOffset, SlotFormatOfVersion(version));
  util::store_le<std::uint32_t>(page + kFmtInitializedOffset, initialized ? 1 : 0);
  util::store_le<std::uint32_t>(page + kFmtDigestLenOffset, static_cast<std::uint32_t>(digestType.size()));
  page[kFmtClusterAlignOffset] = clusterAlign;
  // The length is already in the page buffer, but this check still comes before the copy it
  // guards, and the throw discards the buffer. The text is stored without a terminator, so a
  // reader needs the length field.
  if (digestType.size() > kFmtDigestTextWidth)
    throw exc::runtime_exc_t("The length of the digest type is too big to store it in metadata. Digest type: [%1]",
                             digestType);
  std::memcpy(page + kFmtDigestTextOffset, digestType.data(), digestType.size());
  util::store_le<std::uint32_t>(page + kFmtBlockSizeOffset, static_cast<std::uint32_t>(stdBlockSize));
  // A null ID means the storage has none, and is accepted for any version.
  if (!externalStorageId.is_null()) {
    if (!HasExternalStorageId(version))
      throw exc::runtime_exc_t("Cannot initialize external storage [%1]: unsupported format version [%2]",
                               util::guid_to_astr(externalStorageId), version);
    util::byte_vector_t bytes;
    externalStorageId.to_byte_vector(bytes);
    // Without this check, the fixed-width copy below could read past the end of a shorter vector.
    if (bytes.size() != kFmtExtStgIdWidth)
      throw exc::runtime_exc_t("The length of the external storage ID buffer is invalid");
    std::memcpy(page + kFmtExtStgIdOffset, bytes.data(), kFmtExtStgIdWidth);
  }
  file->Write(pos.GetPos(), page, kStgFormatPageSize);
  // The page reaches the disk before anything else of the storage is written.
  file->Flush();
  pos.Advance(kStgFormatPageSize);
  return rw;
}

std::shared_ptr<CStgFormatRW> CStgFormatRW::Open(const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos) {
  auto rw = std::make_shared<CStgFormatRW>(file, pos.GetPos());
  // The page is the first thing a creation writes, whole, and the flag in it the last: a file that
  // ends before the page's end was never initialized, whatever few bytes of it reached the disk.
  const std::uint64_t size = file->GetFileSize();
  // The first comparison keeps the subtraction from wrapping when the file ends before the page
  // starts. Open does not look at the initialized flag; the caller has to ask IsInitialized.
  if (size < pos.GetPos() || size - pos.GetPos() < kStgFormatPageSize) throw CTStgNotInitExc();
  file->Read(pos.GetPos(), rw->m_page.data(), kStgFormatPageSize);
  pos.Advance(kStgFormatPageSize);
  return rw;
}

bool CStgFormatRW::IsInitialized() const {
  // Format and SetInitialized store 1 or 0, but any nonzero value counts as initialized.
  return util::load_le<std::uint32_t>(m_page.data() + kFmtInitializedOffset) != 0;
}

void CStgFormatRW::SetInitialized(bool initialized) {
  util::store_le<std::uint32_t>(m_page.data() + kFmtInitializedOffset, initialized ? 1 : 0);
}

// Rewrites the whole page at the position remembered from Format or Open. There is no flush here,
// unlike in Format, so a caller that needs the page on disk must flush the file itself.
void CStgFormatRW::Store() { m_file->Write(m_pagePos, m_page.data(), kStgFormatPageSize); }

std::uint32_t CStgFormatRW::GetStdBlockSize() const {
  // This is the raw field, with no range check; only Parse refuses a bad block size.
  return util::load_le<std::uint32_t>(m_page.data() + kFmtBlockSizeOffset);
}

// --- CStgFormat ---------------------------------------------------------------

CStgFormat::~CStgFormat() = default;

std::shared_ptr<CStgFormat> CStgFormat::Create(const CStgFormatRW& page) {
  // The settings are copied out of the page, so later changes to its bytes do not reach the
  // returned object.
  return Parse(page.GetPage().data(), kStgFormatPageSize);
}

std::shared_ptr<CStgFormat> CStgFormat::Parse(const std::uint8_t* page, std::uint64_t size) {
  // This one check covers the fixed-offset field reads below, which do not test the size again.
  if (size < kStgFormatPageSize)
    throw CMetaCorruptedExc(util::str_format("The storage format page is too short: [%1] bytes of [%2].", size,
                                             std::uint64_t{kStgFormatPageSize}));
  std::shared_ptr<CStgFormat> format(new CStgFormat());
  format->m_version = util::load_le<std::uint32_t>(page + kFmtVersionOffset);
  format->m_slotFormat = util::load_le<std::uint32_t>(page + kFmtSlotFormatOffset);
  // Read as signed on purpose of the test below: a stored 0x80000000 becomes -2147483648 and is
  // refused as not positive.
  format->m_stdBlockSize = static_cast<std::int32_t>(util::load_le<std::uint32_t>(page + kFmtBlockSizeOffset));
  format->m_clusterAlign = page[kFmtClusterAlignOffset];

  // The block size divides offsets and sizes every zero-block buffer, the
  // alignment is a shift count: both are refused before anything uses them.
  if (format->m_stdBlockSize <= 0 || format->m_stdBlockSize > kMaxStdBlockSize)
    throw CMetaCorruptedExc(util::str_format(
        "Invalid storage format header: standard block size at offset [%1] is [%2]; allowed 1 to [%3].",
        kFmtBlockSizeOffset, format->m_stdBlockSize, kMaxStdBlockSize));
  if (format->m_clusterAlign > kMaxClusterAlign)
    throw CMetaCorruptedExc(util::str_format(
        "Invalid storage format header: cluster alignment at offset [%1] is [%2]; allowed 0 to [%3].",
        kFmtClusterAlignOffset, std::uint32_t{format->m_clusterAlign}, std::uint32_t{kMaxClusterAlign}));

  // The signed cast works as for the block size: a length with the top bit set turns negative and
  // is refused. This refusal is thrown as runtime_exc_t, while the two above are
  // CMetaCorruptedExc.
  const auto digestLength = static_cast<std::int32_t>(util::load_le<std::uint32_t>(page + kFmtDigestLenOffset));
  if (digestLength < 0 || digestLength > kMaxParsedDigestTypeLength)
    throw exc::runtime_exc_t("Invalid length of the digest type string: [%1]",
                             static_cast<std::uint64_t>(static_cast<std::int64_t>(digestLength)));
  // The text is taken by its length alone, so a zero byte inside it does not end it.
  format->m_digestType.assign(reinterpret_cast<const char*>(page + kFmtDigestTextOffset),
                              static_cast<std::size_t>(digestLength));

  if (HasExternalStorageId(format->m_version))
    format->m_externalStorageId.from_bytes(page + kFmtExtStgIdOffset, kFmtExtStgIdWidth);

  // Widening to unsigned keeps the value only because the range check above has ruled out negative
  // sizes.
  const auto blockSize = static_cast<std::uint64_t>(format->m_stdBlockSize);
  // Both calculators use the default engine whatever the digest type says. The installed
  // factory makes that engine too, and its objects share one zero-block digest per size for the
  // process: every storage a chain opens would otherwise digest a zero block of its own.
  format->m_zeroBlockDigest = io::block::zero_block_digest_t::HasCalcFactory()
                                  ? std::make_unique<io::block::zero_block_digest_t>(blockSize)
                                  : std::make_unique<io::block::zero_block_digest_t>(
                                        blockSize, std::make_shared<alglib::calc::CDigestCalcImpl>(blockSize));
  format->m_digestCalc = std::make_shared<alglib::calc::CDigestCalcImpl>(blockSize);
  format->m_geometry = std::make_unique<io::block::block_geometry_t>(blockSize);
  return format;
}

std::uint64_t CStgFormat::GetClusterSize() const {
  // Alignment 0 gives 512, 1 gives 1024, 2 gives 2048 and 5 gives 1024 << 4 = 16384. Zero needs
  // its own branch, since it would otherwise shift by a negative count.
  return m_clusterAlign == 0 ? 512 : std::uint64_t{1024} << (m_clusterAlign - 1);
}

void CStgFormat::Dump(const CDumpIndent& indent, std::ostream& out) const {
  const std::string& at = indent.GetText();
  out << at << "Version: " << m_version << '\n';
  out << at << "Standard block size: " << m_stdBlockSize << '\n';
  // Widened because a stream prints an 8-bit value as a character and not as a number.
  out << at << "Cluster align: " << std::uint32_t{m_clusterAlign} << '\n';
  out << at << "Digest type: " << m_digestType << '\n';
  if (!m_externalStorageId.is_null())
    out << at << "External storage id: " << util::guid_to_astr(m_externalStorageId) << '\n';
}

}  // namespace stglib::tstg
