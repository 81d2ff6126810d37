// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_header.h"

#include <utf8.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/util/le_coding.h"
#include "logging/channels.h"

namespace disklib::vhdx::region {

using H = header_layout;

namespace {

// Reads and writes the file identifier and the two copies of the VHDX header. Both classes keep
// the raw bytes in memory, and the header accessors work straight on that image, so a changed
// field reaches the file only through Store. Loading checks both copies and picks the one with the
// higher sequence number. Storing rewrites both through a ring of windows whose order decides
// which copy is overwritten first.
constexpr char kIdentifierSignature[8] = {'v', 'h', 'd', 'x', 'f', 'i', 'l', 'e'};
constexpr const char* kCreator = "Kolva Kolvadesk";
constexpr std::uint64_t kMiB = 1048576;

}  // namespace

CVhdxIdentifier::CVhdxIdentifier(base::partition_ptr_t file) : m_file(std::move(file)) {}

std::shared_ptr<CVhdxIdentifier> CVhdxIdentifier::Load(const base::partition_ptr_t& file) {
  std::shared_ptr<CVhdxIdentifier> identifier(new CVhdxIdentifier(file));
  identifier->read();
  return identifier;
}

// The creator text is cut to kCreatorUnits UTF-16 units and placed after the 8-byte signature.
// Text that fills the field has no terminating zero, which is why GetCreator also stops at the
// field's end.
std::shared_ptr<CVhdxIdentifier> CVhdxIdentifier::Format(const base::partition_ptr_t& file) {
  std::shared_ptr<CVhdxIdentifier> identifier(new CVhdxIdentifier(file));
  std::memcpy(identifier->m_image.data(), kIdentifierSignature, sizeof(kIdentifierSignature));
  std::u16string creator;
  const std::string text = kCreator;
  utf8::utf8to16(text.begin(), text.end(), std::back_inserter(creator));
  creator.resize(std::min<std::size_t>(creator.size(), kCreatorUnits));
  for (std::size_t i = 0; i < creator.size(); ++i) util::store_le<std::uint16_t>(identifier->m_image.data() + 8 + 2 * i, creator[i]);
  identifier->write();
  return identifier;
}

void CVhdxIdentifier::read() {
  m_file->Read(0, m_image.data(), kSize);
  if (std::memcmp(m_image.data(), kIdentifierSignature, sizeof(kIdentifierSignature)) != 0)
    throw exc::runtime_exc_t("VHDx:CVhdxIdentifier.read: Bad file identifier signature");
}

void CVhdxIdentifier::write() {
  // The whole area is written, so whatever followed the identifier within it is replaced by
  // zeroes.
  std::vector<std::uint8_t> area(kAreaSize, 0);
  std::memcpy(area.data(), m_image.data(), kSize);
  m_file->Write(0, area.data(), kAreaSize);
}

std::u16string CVhdxIdentifier::GetCreator() const {
  std::u16string creator;
  for (std::size_t i = 0; i < kCreatorUnits; ++i) {
    const auto unit = util::load_le<std::uint16_t>(m_image.data() + 8 + 2 * i);
    if (unit == 0) break;
    creator += static_cast<char16_t>(unit);
  }
  return creator;
}

// Marks damage limited to one header copy. Load catches this type apart from other errors and goes
// on to the next copy.
CVhdxHeader::CVhdxInvalidHeaderExc::CVhdxInvalidHeaderExc(const std::string& reason) : exc::runtime_exc_t(reason) {
  add_msg("VHDX header is corrupt.");
}

std::shared_ptr<exc::exc_base_t> CVhdxHeader::CVhdxInvalidHeaderExc::clone() const {
  return std::make_shared<CVhdxInvalidHeaderExc>(*this);
}

void CVhdxHeader::CVhdxInvalidHeaderExc::rethrow() const { throw *this; }

// The order matters: Load relies on the first copy being in front when it pairs windows with
// offsets.
CVhdxHeader::copy_ring_t CVhdxHeader::CreateCopyWindows(const base::partition_ptr_t& file) {
  copy_ring_t ring;
  ring.push_back(std::make_shared<base::CVhdxBufferPartition>(file, H::kFirstCopyOffset, H::kAreaSize));
  ring.push_back(std::make_shared<base::CVhdxBufferPartition>(file, H::kSecondCopyOffset, H::kAreaSize));
  return ring;
}

header_ptr_t CVhdxHeader::ReadCopy(const std::shared_ptr<base::CVhdxBufferPartition>& window, const copy_ring_t& ring) {
  header_ptr_t header(new CVhdxHeader());
  window->Read(0, header->m_image.data(), H::kSize);
  // Each header keeps its own ring, in the order it had when that copy was read.
  header->m_ring = ring;
  header->Validate();
  return header;
}

// The checksum comes first, so the later tests look at fields that are known to be intact. A bad
// checksum or signature only disqualifies this copy, while an unsupported version throws another
// type and ends the whole load. The log version matters only when the log GUID is not zero.
void CVhdxHeader::Validate() const {
  if (VhdxChecksum(m_image.data(), H::kSize, H::kChecksumAt) != util::load_le<std::uint32_t>(m_image.data() + H::kChecksumAt))
    throw CVhdxInvalidHeaderExc("Bad CRC.");
  if (util::load_le<std::uint32_t>(m_image.data() + H::kSignatureAt) != H::kSignature)
    throw CVhdxInvalidHeaderExc("Invalid header signature.");
  if (GetVersion() != 1) throw exc::runtime_exc_t("VHDX version [%1] is not supported.", GetVersion());
  if (GetLogVersion() != 0 && !GetLogGuid().IsZero())
    throw exc::runtime_exc_t("VHDX log version [%1] is not supported.", GetLogVersion());
}

header_ptr_t CVhdxHeader::Load(const base::partition_ptr_t& file, bool readOnly) {
  try {
    copy_ring_t ring = CreateCopyWindows(file);
    std::vector<header_ptr_t> valid;
    for (int i = 0; i < 2; ++i) {
      const auto window = ring.front();
      ring.pop_front();
      // Turning the ring before the read puts the window being read at the back. A header from the
      // first copy thus gets the order second, first, and its Store overwrites the other copy
      // before its own source.
      ring.push_back(window);
      const std::uint64_t at = i == 0 ? H::kFirstCopyOffset : H::kSecondCopyOffset;
      try {
        valid.push_back(ReadCopy(window, ring));
      } catch (const CVhdxInvalidHeaderExc& e) {
        // One damaged copy is logged and skipped; loading fails only if neither is valid.
        logging::channels::dsk().error_exc("Failed to load VHDX header at offset [%1].", at, e);
      } catch (const std::exception& e) {
        exc::rethrow_with_trace("Failed to load VHDX header at offset [%1].", at, e);
      }
    }
    if (valid.empty()) throw exc::runtime_exc_t("All instances of VHDX header are not valid.");
    std::stable_sort(valid.begin(), valid.end(), [](const header_ptr_t& a, const header_ptr_t& b) {
      return a->GetSequenceNumber() < b->GetSequenceNumber();
    });
    // The sort is stable, so with equal sequence numbers the second copy wins.
    header_ptr_t current = valid.back();
    // Opening for writing renews both copies, which also replaces a damaged one. With sequence
    // numbers 7 and 8, the second copy is current; the first is rewritten with 9, then the second
    // with 10.
    if (!readOnly) current->Store();
    return current;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to load VHDX header.", e);
  }
}

// The caller must pass an offset that CheckLogRegion would accept, as it is not checked here. The
// log length is fixed at kNewLogLength, and both copies are written before the header is returned.
header_ptr_t CVhdxHeader::Format(const base::partition_ptr_t& file, std::uint64_t logOffset) {
  try {
    header_ptr_t header(new CVhdxHeader());
    std::uint8_t* image = header->m_image.data();
    util::store_le(image + H::kSignatureAt, H::kSignature);
    vhdx_guid_t::Generate().ToBytes(image + H::kDataWriteGuidAt);
    vhdx_guid_t::Generate().ToBytes(image + H::kFileWriteGuidAt);
    util::store_le<std::uint16_t>(image + H::kVersionAt, 1);
    util::store_le(image + H::kLogLengthAt, H::kNewLogLength);
    util::store_le(image + H::kLogOffsetAt, logOffset);
    header->m_ring = CreateCopyWindows(file);
    header->Store();
    return header;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to format new VHDX header.", e);
  }
}

void CVhdxHeader::Store() {
  try {
    std::vector<std::uint8_t> area(H::kAreaSize, 0);
    for (int i = 0; i < 2; ++i) {
      // Two turns bring the ring back to its starting order, so every Store overwrites the copies
      // in the same order and the last one written carries the highest number.
      const auto window = m_ring.front();
      m_ring.pop_front();
      m_ring.push_back(window);
      // The number must be raised before the checksum is computed, because the checksum covers it.
      // Each copy gets its own number, so one Store raises it by 2.
      util::store_le(m_image.data() + H::kSequenceNumberAt, GetSequenceNumber() + 1);
      util::store_le<std::uint32_t>(m_image.data() + H::kChecksumAt, 0);
      util::store_le(m_image.data() + H::kChecksumAt, VhdxChecksum(m_image.data(), H::kSize, H::kChecksumAt));
      std::memcpy(area.data(), m_image.data(), H::kSize);
      window->Write(0, area.data(), H::kAreaSize);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to store VHDX header.", e);
  }
}

// With offset > fileSize ruled out first, the subtraction cannot wrap. For a 4 MiB file, a 1 MiB
// log at 3 MiB passes and a 2 MiB log there fails.
void CVhdxHeader::CheckLogRegion(std::uint64_t fileSize) const {
  const std::uint64_t offset = GetLogOffset();
  const std::uint64_t length = GetLogLength();
  if (length == 0 || length % kMiB != 0 || offset < kMiB || offset % kMiB != 0 || offset > fileSize ||
      length > fileSize - offset)
    throw exc::runtime_exc_t(
        "VHDx:CVhdxHeader.CheckLogRegion: Log offset and log length must be non-zero multiples of 1 Mb, the log "
        "offset at least 1 Mb, and the log must lie within the file (log offset: %1, log length: %2, file size: %3)",
        offset, length, fileSize);
}

std::uint64_t CVhdxHeader::GetSequenceNumber() const {
  return util::load_le<std::uint64_t>(m_image.data() + H::kSequenceNumberAt);
}
vhdx_guid_t CVhdxHeader::GetFileWriteGuid() const { return vhdx_guid_t::FromBytes(m_image.data() + H::kFileWriteGuidAt); }
// Like the other setters, this changes only the image in memory and leaves its checksum stale
// until Store computes a new one.
void CVhdxHeader::SetFileWriteGuid(const vhdx_guid_t& guid) { guid.ToBytes(m_image.data() + H::kFileWriteGuidAt); }
vhdx_guid_t CVhdxHeader::GetDataWriteGuid() const { return vhdx_guid_t::FromBytes(m_image.data() + H::kDataWriteGuidAt); }
void CVhdxHeader::SetDataWriteGuid(const vhdx_guid_t& guid) { guid.ToBytes(m_image.data() + H::kDataWriteGuidAt); }
vhdx_guid_t CVhdxHeader::GetLogGuid() const { return vhdx_guid_t::FromBytes(m_image.data() + H::kLogGuidAt); }
void CVhdxHeader::SetLogGuid(const vhdx_guid_t& guid) { guid.ToBytes(m_image.data() + H::kLogGuidAt); }
std::uint16_t CVhdxHeader::GetLogVersion() const { return util::load_le<std::uint16_t>(m_image.data() + H::kLogVersionAt); }
std::uint16_t CVhdxHeader::GetVersion() const { return util::load_le<std::uint16_t>(m_image.data() + H::kVersionAt); }
std::uint32_t CVhdxHeader::GetLogLength() const { return util::load_le<std::uint32_t>(m_image.data() + H::kLogLengthAt); }
std::uint64_t CVhdxHeader::GetLogOffset() const { return util::load_le<std::uint64_t>(m_image.data() + H::kLogOffsetAt); }
void CVhdxHeader::SetLogOffset(std::uint64_t offset) { util::store_le(m_image.data() + H::kLogOffsetAt, offset); }

}  // namespace disklib::vhdx::region
