// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/synthesized/storage/runtime_metadata.h"

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/synthesized/storage/real_data_cursor.h"
#include "StgLib/stglib/synthesized/storage/synthetic_data_cursor.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "core/util/text_table.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::synthesized::storage {

namespace {

// Holds and streams the tables that tell where virtual bytes live: records of real data inside the
// storage, and external file links with page records for synthetic data. CRuntimeMetadata owns one
// table of each kind and passes them through a single stream, real data first, so Load must read
// in the order Store wrote. A start and a tail cookie frame each section, and expect_cookie checks
// them on reading to catch a stream that is damaged or out of step. Reading adds to the tables
// without clearing them, so Load expects a freshly constructed object.
void expect_cookie(std::uint32_t value, std::uint32_t expected, const char* message) {
  if (value != expected) throw exc::runtime_exc_t(message);
}

constexpr const char* kInvalidStartCookie = "Metadata stream is corrupt: invalid start cookie.";
constexpr const char* kInvalidTail = "Metadata stream is corrupt: invalid tail.";

}  // namespace

// ---- real data meta ----

void CRealDataMeta::AddRecord(std::uint64_t virtualOffset, std::uint64_t fileOffset, std::uint64_t dataSize) {
  // emplace keeps the old entry when the key exists and reports nothing: after AddRecord(0, 4096,
  // 10), AddRecord(0, 8192, 20) still leaves 10 bytes at 4096. The parameters put the file offset
  // before the size, while the record has the size first; all three are 64-bit integers, so a
  // mix-up would compile.
  m_records.emplace(virtualOffset, SRealDataRecord{virtualOffset, dataSize, fileOffset});
}

// Scans from the lowest start because ranges may overlap, and the record starting nearest below
// the offset need not contain it. With [0, 100) and [10, 20), offset 50 lies in the first only,
// though the second starts closer. Returns null when no record contains the offset; the pointer
// refers into the map.
const SRealDataRecord* CRealDataMeta::FindContaining(std::uint64_t offset) const {
  for (const auto& [start, record] : m_records) {
    // Keys ascend, so no later record can contain the offset either. This also keeps the
    // subtraction below from wrapping.
    if (start > offset) break;
    if (offset - start < record.dataSize) return &record;
  }
  return nullptr;
}

// Has three outcomes. For a record covering [100, 150), a query of 10 bytes at 140 returns true,
// one byte at 150 returns false, and 20 bytes at 140 throws, because the range starts inside the
// record but leaves it. Ranges are not joined across neighbouring records.
bool CRealDataMeta::HasArea(std::uint64_t offset, std::uint64_t size) const {
  const SRealDataRecord* record = FindContaining(offset);
  if (record == nullptr) return false;
  CheckArea(*record, offset, size);
  return true;
}

// Differs from HasArea in that an offset outside the records throws. The record is returned by
// value, so it stays usable whatever happens to the map later.
SRealDataRecord CRealDataMeta::FindArea(std::uint64_t offset, std::uint64_t size) const {
  const SRealDataRecord* record = FindContaining(offset);
  if (record == nullptr) throw exc::runtime_exc_t("No appropriate area found.");
  CheckArea(*record, offset, size);
  return *record;
}

// The two offset checks come first so that end - offset cannot wrap, and size is compared with
// that remainder because offset + size could overflow. The sum for end relies on records that stay
// inside the 64-bit range, which Unserialize enforces for loaded ones.
void CRealDataMeta::CheckArea(const SRealDataRecord& record, std::uint64_t offset, std::uint64_t size) {
  const std::uint64_t end = record.virtualOffset + record.dataSize;
  if (offset >= end) throw exc::runtime_exc_t("Internal error: area search malfunction (invalid area tail).");
  if (offset < record.virtualOffset)
    throw exc::runtime_exc_t("Internal error: area search malfunction (invalid area start).");
  if (size > end - offset) throw exc::runtime_exc_t("Requested area size exceeds allocated area.");
}

std::shared_ptr<CRealDataCursor> CRealDataMeta::CreateCursor() const {
  // shared_from_this needs this object to be owned by a shared_ptr already, as it is when
  // CRuntimeMetadata creates it.
  return std::make_shared<CRealDataCursor>(shared_from_this());
}

// Adds up record sizes, so bytes covered by two overlapping records count twice.
std::uint64_t CRealDataMeta::GetTotalDataSize() const {
  std::uint64_t total = 0;
  for (const auto& entry : m_records) total += entry.second.dataSize;
  return total;
}

void CRealDataMeta::Serialize(io::binary_stream_tt& stream) const {
  try {
    logging::trace_t trace(logging::channels::stg(), "Serializing real data meta.");
    stream.WriteValue(kRealDataStartCookie);
    // The count precedes the records as a 64-bit value; Unserialize has to read the same width or
    // everything behind it shifts.
    stream.WriteValue(static_cast<std::uint64_t>(m_records.size()));
    logging::channels::stg().info(util::str_format("Total real data size: [%1].", GetTotalDataSize()));
    // Map iteration gives the ascending virtual offset order of the stream format. The struct goes
    // out as raw bytes, so changing its fields changes the format.
    for (const auto& entry : m_records) stream.WriteExact(&entry.second, sizeof(SRealDataRecord));
    stream.WriteValue(kRealDataTailCookie);
    trace.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize real data meta.", e);
  }
}

void CRealDataMeta::Unserialize(io::binary_stream_tt& stream) {
  try {
    logging::trace_t trace(logging::channels::stg(), "Loading real data meta.");
    expect_cookie(stream.ReadValue<std::uint32_t>(), kRealDataStartCookie, kInvalidStartCookie);
    const auto count = stream.ReadValue<std::uint64_t>();
    // Records are read one by one, so a damaged count ends in a short read, not an allocation.
    for (std::uint64_t i = 0; i < count; ++i) {
      SRealDataRecord record;
      stream.ReadExact(&record, sizeof(record));
      // Compares against the remaining room instead of adding, since the sum itself could wrap.
      // With virtualOffset at 2^64 - 10 the room is 9: a size of 9 passes and 10 is rejected.
      // After this, CheckArea and the cursor can compute the end of a loaded record without
      // overflow.
      if (record.dataSize > ~std::uint64_t{0} - record.virtualOffset ||
          record.dataSize > ~std::uint64_t{0} - record.fileOffset)
        throw exc::runtime_exc_t(
            "Metadata stream is corrupt: real data record [%1] (virtual offset [%2], file offset [%3], size [%4]) "
            "runs past the end of the address space.",
            i, record.virtualOffset, record.fileOffset, record.dataSize);
      // A virtual offset repeated in the stream keeps its first record, so the map can end up with
      // fewer entries than count.
      AddRecord(record.virtualOffset, record.fileOffset, record.dataSize);
    }
    expect_cookie(stream.ReadValue<std::uint32_t>(), kRealDataTailCookie, kInvalidTail);
    logging::channels::stg().info(util::str_format("Total real data size: [%1].", GetTotalDataSize()));
    trace.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to unserialize real data meta.", e);
  }
}

void CRealDataMeta::Dump(const tstg::CDumpIndent& level, std::ostream& out) const {
  out << level.GetText() << "Data records count: " << m_records.size() << '\n';
  out << level.GetText() << "Data records:" << '\n';
  const tstg::CDumpIndent deeper(level, 1);
  util::text_table_t table(out, "|");
  table.set_prefix(deeper.GetText());
  table.add_column("Virtual offset", 16);
  table.add_column("Data size", 12);
  table.add_column("File offset", 16);
  table.print_header();
  for (const auto& entry : m_records)
    table << entry.second.virtualOffset << entry.second.dataSize << entry.second.fileOffset;
  table.print_rule();
}

// ---- synthetic data meta ----

std::uint32_t CSyntheticDataMeta::GetExternalFileId(const std::string& path) {
  try {
    // Paths are compared as exact strings, so two spellings of one file get two ids.
    for (const SExternalFileLink& link : m_links)
      if (link.path == path) return link.id;
    // The size before the push is the position the new link will take: 0 for the first link, 2 for
    // the third. GetExternalFilePath indexes by id and depends on this.
    const auto id = util::checked_cast<std::uint32_t>(m_links.size());
    m_links.push_back(SExternalFileLink{id, path});
    return id;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get external file id for file: [%1].", path, e);
  }
}

std::string CSyntheticDataMeta::GetExternalFilePath(std::uint32_t id) const {
  // Ids run from 0 to the link count minus one; with two links, id 2 is already rejected.
  if (id >= m_links.size()) throw exc::runtime_exc_t("Invalid external file ID. File ID: [%1].", id);
  return m_links[id].path;
}

std::uint32_t CSyntheticDataMeta::GetExternalFilesCount() const {
  return util::checked_cast<std::uint32_t>(m_links.size());
}

void CSyntheticDataMeta::AppendPage(std::uint64_t fileOffset, std::uint64_t entriesCount,
                                    std::uint64_t startVirtualOffset, std::uint64_t endVirtualOffset,
                                    std::uint32_t crc) {
  try {
    // The page record stores the count in 32 bits, so the 64-bit argument is narrowed before the
    // record is built.
    const auto entries = util::checked_cast<std::uint32_t>(entriesCount);
    // Pages stay in append order, with no sorting or overlap check. In the record crc comes before
    // the virtual offsets, though it is the last parameter.
    m_pages.push_back(SSyntheticPageRecord{fileOffset, entries, crc, startVirtualOffset, endVirtualOffset});
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to append synthetic metadata page.", e);
  }
}

std::shared_ptr<CSyntheticDataCursor> CSyntheticDataMeta::CreateCursor(std::shared_ptr<shared::IStgFile> file) const {
  // Each cursor gets a pages loader of its own over the given file, and shares ownership of this
  // meta.
  return std::make_shared<CSyntheticDataCursor>(shared_from_this(),
                                                std::make_shared<CSyntheticPagesLoader>(std::move(file)));
}

std::shared_ptr<CSyntheticDataRandAccessCursor> CSyntheticDataMeta::CreateRandAccessCursor(
    std::shared_ptr<shared::IStgFile> file) const {
  return std::make_shared<CSyntheticDataRandAccessCursor>(shared_from_this(),
                                                          std::make_shared<CSyntheticPagesLoader>(std::move(file)));
}

void CSyntheticDataMeta::Serialize(io::binary_stream_tt& stream) const {
  try {
    logging::trace_t trace(logging::channels::stg(), "Serializing synthetic data meta.");
    stream.WriteValue(kSyntheticDataStartCookie);
    // The link count is 32 bits wide while the page count below is 64; Unserialize mirrors both
    // widths.
    stream.WriteValue(GetExternalFilesCount());
    logging::channels::stg().info(util::str_format("External file links count: [%1].", m_links.size()));
    // Links go out in vector order, which makes each stored id equal to its position, the rule
    // Unserialize checks.
    for (const SExternalFileLink& link : m_links) {
      SExternalFileLink::Serialize(link, stream);
      logging::channels::stg().info(util::str_format("External file link: [%1].", link.path));
    }
    stream.WriteValue(static_cast<std::uint64_t>(m_pages.size()));
    for (const SSyntheticPageRecord& page : m_pages) stream.WriteExact(&page, sizeof(page));
    stream.WriteValue(kSyntheticDataTailCookie);
    trace.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize synthetic data meta.", e);
  }
}

// Needs an empty object: ids are checked against the position in the stream, and that equals the
// position in m_links only if no links were there before. A failure part way leaves the links and
// pages read so far in place.
void CSyntheticDataMeta::Unserialize(io::binary_stream_tt& stream) {
  try {
    logging::trace_t trace(logging::channels::stg(), "Loading synthetic data meta.");
    expect_cookie(stream.ReadValue<std::uint32_t>(), kSyntheticDataStartCookie, kInvalidStartCookie);
    const auto links = stream.ReadValue<std::uint32_t>();
    logging::channels::stg().info(util::str_format("External file links count: [%1].", links));
    for (std::uint32_t i = 0; i < links; ++i) {
      SExternalFileLink link = SExternalFileLink::Unserialize(stream);
      // Entries name files by id and ids are looked up by position: a link stored under another
      // id would send reads to the wrong file.
      if (link.id != i)
        throw exc::runtime_exc_t("Metadata stream is corrupt: external file link [%1] carries file id [%2].", i,
                                 link.id);
      logging::channels::stg().info(util::str_format("External file link: [%1].", link.path));
      m_links.push_back(std::move(link));
    }
    const auto pages = stream.ReadValue<std::uint64_t>();
    // Pages are read singly, so an inflated count fails when the stream runs out and reserves no
    // memory up front. The crc is taken over here without being compared with the page.
    for (std::uint64_t i = 0; i < pages; ++i) {
      SSyntheticPageRecord page;
      stream.ReadExact(&page, sizeof(page));
      m_pages.push_back(page);
    }
    expect_cookie(stream.ReadValue<std::uint32_t>(), kSyntheticDataTailCookie, kInvalidTail);
    trace.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to unserialize synthetic data meta.", e);
  }
}

void CSyntheticDataMeta::Dump(const tstg::CDumpIndent& level, std::ostream& out) const {
  const std::string& indent = level.GetText();
  const tstg::CDumpIndent one(level, 1);
  const tstg::CDumpIndent two(level, 2);
  out << indent << "External files links: " << '\n';
  out << indent << "(" << '\n';
  for (const SExternalFileLink& link : m_links) {
    out << one.GetText() << "{" << '\n';
    out << two.GetText() << "File ID: " << link.id << '\n';
    out << two.GetText() << "Absolute file path: " << link.path << '\n';
    out << one.GetText() << "}" << '\n';
  }
  out << indent << ")" << '\n';
  out << indent << "Synthetic data pages count: " << m_pages.size() << '\n';
  out << indent << "Synthetic data pages: " << '\n';
  util::text_table_t table(out, "|");
  table.set_prefix(one.GetText());
  table.add_column("File offset", 16);
  table.add_column("Synthetic data blocks", 22);
  table.add_column("Start virt. offset", 19);
  table.add_column("End virt. offset", 19);
  table.print_header();
  for (const SSyntheticPageRecord& page : m_pages)
    table << page.fileOffset << page.entriesCount << page.startVirtualOffset << page.endVirtualOffset;
  table.print_rule();
}

// ---- runtime metadata ----

CRuntimeMetadata::CRuntimeMetadata()
    : m_real(std::make_shared<CRealDataMeta>()), m_synthetic(std::make_shared<CSyntheticDataMeta>()) {}

void CRuntimeMetadata::Store(const std::shared_ptr<io::io_dev_t>& device) const {
  try {
    // One stream object serves both sections, so the synthetic part follows directly behind the
    // real part's tail cookie.
    io::binary_stream_tt stream(device);
    m_real->Serialize(stream);
    m_synthetic->Serialize(stream);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to store synthesized storage metadata.", e);
  }
}

void CRuntimeMetadata::Load(const std::shared_ptr<io::io_dev_t>& device) {
  try {
    io::binary_stream_tt stream(device);
    // Reads in the order of Store. If the second section fails, the real records are already
    // loaded, so an object whose Load threw should be discarded.
    m_real->Unserialize(stream);
    m_synthetic->Unserialize(stream);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to load synthesized storage metadata.", e);
  }
}

void CRuntimeMetadata::Dump(const tstg::CDumpIndent& level, std::ostream& out) const {
  const tstg::CDumpIndent deeper(level, 1);
  out << level.GetText() << "Real data meta: " << '\n';
  m_real->Dump(deeper, out);
  out << level.GetText() << "Synthetic data meta: " << '\n';
  m_synthetic->Dump(deeper, out);
}

}  // namespace stglib::synthesized::storage
