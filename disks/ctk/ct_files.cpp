// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/ctk/ct_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/crc.h"
#include "core/util/format.h"
#include "core/util/fs_helpers.h"
#include "core/util/fs_path_name.h"
#include "core/util/le_coding.h"
#include "core/util/text_conv.h"
#include "io/filesys/host_file_object.h"
#include "logging/context/common_lib_ctx.h"

namespace disklib::ct {

namespace {

// Appends a block's range, joining it to the last one when they touch.
void add_range(std::vector<util::rangeset_t>& ranges, std::uint64_t begin, std::uint64_t end) {
  // Looking at the last range alone is enough because get_matrix adds blocks in ascending order. A
  // run of changed blocks thus costs one range, not one per block.
  if (!ranges.empty() && ranges.back().end == begin)
    ranges.back().end = end;
  else
    ranges.push_back({begin, end});
}

bool parse_decimal(const std::string& text, std::uint64_t& value) {
  // 2^64-1 has 20 digits; a longer text is refused even when the extra digits are leading zeros.
  if (text.empty() || text.size() > 20) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // This is value * 10 + digit <= 2^64-1 rearranged so that the test itself cannot overflow:
    // after 1844674407370955161 the digit 5 still passes and 6 is refused.
    if (value > (~std::uint64_t{0} - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

}  // namespace

// Answers "nothing changed" for any pair of identifiers instead of failing; vctfile computes its
// answer from the tracking table.
matrix_t file::get_matrix(std::uint32_t, std::uint32_t) { return rctapi::MakeEmptyRangeSet(); }

std::shared_ptr<file> file::open(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  // A path without a dot counts as its own extension, so a file called just "vct" is accepted. The
  // comparison is with case: "VCT" is refused.
  const std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
  if (extension != "vct")
    throw exc::runtime_exc_t("ct::file::open(): Tracking file with extension '" + extension + "' not supported");
  return std::make_shared<vctfile>(std::make_shared<filesys::host_file_object_t>(util::utf8_to_wstr(path), true, false, true));
}

vctfile::vctfile(std::shared_ptr<filesys::filesys_object_t> rawfile) : m_rawfile(std::move(rawfile)) {
  if (!m_rawfile) throw exc::runtime_exc_t("vctfile::vctfile(): Incorrect parameter <rawfile: {null}>");
  // A bad header makes the constructor throw, so get_matrix can rely on the checked fields, above
  // all on a block size that is not 0.
  initialize();
}

void vctfile::initialize() {
  m_rawfile->ReadExact(0, m_header.data(), static_cast<std::int32_t>(m_header.size()));
  static constexpr char kSignature[8] = {'K', 'o', 'l', 'v', 'a', 'V', 'C', 'T'};
  if (!std::equal(kSignature, kSignature + 8, m_header.begin()))
    throw exc::runtime_exc_t("vctfile::initialize(): Bad file signature");
  const std::uint32_t stored = util::load_le<std::uint32_t>(m_header.data() + vct_layout::kChecksumOffset);
  // The checksum is computed with its own field set to kChecksumFieldValue. A copy is patched for
  // that, so m_header keeps the bytes as they were read.
  std::array<std::uint8_t, vct_layout::kHeaderSize> summed = m_header;
  util::store_le<std::uint32_t>(summed.data() + vct_layout::kChecksumOffset, vct_layout::kChecksumFieldValue);
  const std::uint32_t computed = util::crc32_update(0, summed.data(), summed.size());
  if (stored != computed)
    throw exc::runtime_exc_t("vctfile::initialize(): Bad check sum (header crc: " + util::to_hex_digits(stored) +
                             ", calculated crc: " + util::to_hex_digits(computed) + ")");
  const auto state = util::load_le<std::int64_t>(m_header.data() + vct_layout::kStateOffset);
  // Read as a signed number, the state is accepted only when its highest bit is set: 0 and small
  // positive values are refused.
  if (state >= 0)
    throw exc::runtime_exc_t("vctfile::initialize(): Bad state of VCT file (header ct_state: " +
                             util::to_hex_digits(static_cast<std::uint64_t>(state)) + ")");
  std::copy_n(m_header.begin() + vct_layout::kGenerationOffset, 16, m_generation.begin());
  m_lastChangeId = util::load_le<std::uint32_t>(m_header.data() + vct_layout::kLastChangeIdOffset);
  m_blockSize = util::load_le<std::uint64_t>(m_header.data() + vct_layout::kBlockSizeOffset);
  m_size = util::load_le<std::uint64_t>(m_header.data() + vct_layout::kSizeOffset);
  // Every block count below divides by it.
  if (m_blockSize == 0)
    throw exc::runtime_exc_t("vctfile::initialize(): Bad block size of VCT file '" + m_rawfile->ToString() +
                             "' (header block_size: 0)");
}

matrix_t vctfile::get_matrix(std::uint32_t fromChangeId, std::uint32_t toChangeId) {
  const std::uint32_t low = get_min_changeid();
  const std::uint32_t high = get_max_changeid();
  if (fromChangeId < low || fromChangeId > high)
    throw exc::runtime_exc_t("vctfile::get_matrix(): Incorrect parameter <from_changeid: %1>. Should have value from "
                             "segment [%2; %3].",
                             util::to_str(fromChangeId), util::to_str(low), util::to_str(high));
  if (toChangeId < low || toChangeId > high)
    throw exc::runtime_exc_t("vctfile::get_matrix(): Incorrect parameter <to_changeid: %1>. Should have value from "
                             "segment [%2; %3].",
                             util::to_str(toChangeId), util::to_str(low), util::to_str(high));
  // The identifiers may come in either order, and both ends belong to the range.
  const std::uint32_t lo = std::min(fromChangeId, toChangeId);
  const std::uint32_t hi = std::max(fromChangeId, toChangeId);
  // A lower identifier of 0 selects the whole disk as one range, without reading the table.
  if (lo == 0) return std::make_shared<std::vector<util::rangeset_t>>(1, util::rangeset_t{0, m_size});
  // Rounds up so that a partial last block has its entry too: a size of 1050 with blocks of 100
  // gives 11. Adding m_blockSize - 1 before dividing could overflow.
  const std::uint64_t count = m_size / m_blockSize + (m_size % m_blockSize != 0 ? 1 : 0);
  // Each chunk is read exactly, so a count the file cannot back ends in a read error.
  std::vector<std::uint8_t> chunk(vct_layout::kEntriesChunk * 2);
  auto ranges = rctapi::MakeEmptyRangeSet();
  // The table follows the header directly, with two bytes per block in block order, so entry k of
  // a chunk belongs to block first + k.
  std::uint64_t offset = vct_layout::kHeaderSize;
  for (std::uint64_t first = 0; first < count; first += vct_layout::kEntriesChunk) {
    const std::uint64_t entries = std::min(vct_layout::kEntriesChunk, count - first);
    m_rawfile->ReadExact(offset, chunk.data(), static_cast<std::int32_t>(entries * 2));
    offset += entries * 2;
    for (std::uint64_t k = 0; k < entries; ++k) {
      const std::uint16_t id = util::load_le<std::uint16_t>(chunk.data() + 2 * k);
      // The entry is the change identifier of its block. As lo is at least 1 here, an entry of 0
      // never counts as changed.
      if (id < lo || id > hi) continue;
      const std::uint64_t j = first + k;
      // Both ends stop at 2^64-1 because a wrapped end would fall below its begin. The end is not
      // cut to m_size: with a size of 1050 and blocks of 100, block 10 gives 1000 to 1100.
      const std::uint64_t begin = j > ~std::uint64_t{0} / m_blockSize ? ~std::uint64_t{0} : j * m_blockSize;
      const std::uint64_t end = begin > ~std::uint64_t{0} - m_blockSize ? ~std::uint64_t{0} : begin + m_blockSize;
      add_range(*ranges, begin, end);
    }
  }
  return rctapi::MergeRanges(ranges);
}

namespace manager {

matrix_t string_to_matrix(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // A colon at the very end adds no empty item, since the loop stops once start reaches the size.
  // Two colons in a row do add one, which parse_decimal refuses later. An empty text gives no
  // items.
  while (start < text.size()) {
    const std::size_t colon = text.find(':', start);
    if (colon == std::string::npos) {
      items.push_back(text.substr(start));
      break;
    }
    items.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  if (items.empty())
    throw exc::runtime_exc_t("ct::manager::string_to_matrix(): Bad scheme '" + text +
                             "' format: Incorrect number of items");
  if (items.front() != "{ctm-v1}")
    throw exc::runtime_exc_t("ct::manager::string_to_matrix(): Bad scheme '" + text + "' format");
  // The scheme tag and whole offset and length pairs make an odd count. The tag alone is valid and
  // adds no range; "{ctm-v1}:100:50" has three items and adds 100 to 150.
  if (items.size() % 2 == 0)
    throw exc::runtime_exc_t("ct::manager::string_to_matrix(): Bad {ctm-v1} scheme '" + text +
                             "' format: Incorrect number of items");
  auto ranges = rctapi::MakeEmptyRangeSet();
  for (std::size_t i = 1; i + 1 < items.size(); i += 2) {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    if (!parse_decimal(items[i], offset) || !parse_decimal(items[i + 1], length))
      throw exc::runtime_exc_t("ct::manager::string_to_matrix(): Bad {ctm-v1} scheme '" + text +
                               "' format: Incorrect range '" + items[i] + ":" + items[i + 1] + "'");
    const std::uint64_t end = offset + length;
    ranges->push_back(end < offset ? util::rangeset_t{end, offset} : util::rangeset_t{offset, end});
  }
  return rctapi::MergeRanges(ranges);
}

matrix_t load_matrix_from_file(const std::string& path) {
  // Comes ahead of the existence test, so if it throws, the file is neither looked up nor opened.
  CCommonLibCtx::Instance()->CheckFilesAccess(path);
  if (!util::fs_exists(path))
    throw exc::runtime_exc_t("Failed to load auto recovery change matrix from file '" + path + "': File not found");
  filesys::host_file_object_t file(util::utf8_to_wstr(path), true, false, true);
  const std::uint64_t size = file.GetSize();
  // Tested before a string of this size is allocated and before the size is narrowed to 32 bits
  // for the read.
  if (size > kMaxAutoRecoveryFileSize)
    throw exc::runtime_exc_t("Failed to load auto recovery change matrix from file '%1': its %2 bytes exceed the "
                             "limit of %3",
                             path, size, kMaxAutoRecoveryFileSize);
  std::string text(size, '\0');
  // An empty file skips the read but still fails, because string_to_matrix refuses a text without
  // items.
  if (size != 0) file.ReadExact(0, text.data(), static_cast<std::int32_t>(size));
  // The text is passed on untrimmed, so a line break at the end would become part of the last
  // number and be refused.
  return string_to_matrix(text);
}

}  // namespace manager

}  // namespace disklib::ct

namespace disklib::ctk {

namespace {

void read_field(std::istream& stream, std::uint8_t* at, std::size_t size) {
  // Does not look at the outcome; the caller runs check_stream after a group of fields. Once one
  // read has failed, the following ones extract nothing.
  stream.read(reinterpret_cast<char*>(at), static_cast<std::streamsize>(size));
}

void check_stream(std::istream& stream, const std::string& path) {
  // A read that runs into the end of the file sets eofbit together with failbit and is let through
  // here, so a short file is not reported as a read error. The header tests in OpenCtpSourceFile
  // then judge the bytes.
  if (stream.bad() || (stream.fail() && !stream.eof()))
    throw exc::runtime_exc_t("Source CTP file \"" + path + "\" read failed");
}

}  // namespace

ctp_source_t OpenCtpSourceFile(const std::string& path) {
  const std::filesystem::path name = util::fs_path_from_utf8(path);
  auto stream = std::make_shared<std::ifstream>(name, std::ios::in | std::ios::binary);
  if (!stream->is_open()) throw exc::runtime_exc_t("Unable to open source CTP file \"" + path + "\"");
  ctp_source_t source;
  ctp_source_header_t& h = source.header;
  std::uint8_t* raw = h.raw.data();
  read_field(*stream, raw + 0, 8);
  check_stream(*stream, path);
  read_field(*stream, raw + 8, 8);
  read_field(*stream, raw + 16, 8);
  check_stream(*stream, path);
  read_field(*stream, raw + 24, 8);
  read_field(*stream, raw + 32, 8);
  read_field(*stream, raw + 40, 16);
  read_field(*stream, raw + 56, 8);
  check_stream(*stream, path);
  // The fields are decoded from the raw bytes as little-endian, which makes the result independent
  // of the host's byte order, while h.raw keeps all 64 header bytes.
  h.signature = util::load_le<std::uint64_t>(raw + 0);
  h.dataOffset = util::load_le<std::uint64_t>(raw + 8);
  h.version = util::load_le<std::uint64_t>(raw + 16);
  h.blockSize = util::load_le<std::uint64_t>(raw + 24);
  h.trackedSize = util::load_le<std::uint64_t>(raw + 32);
  std::copy_n(raw + 40, 16, h.key.begin());
  h.sequence = util::load_le<std::uint64_t>(raw + 56);
  static constexpr char kSignature[8] = {'C', 't', 'p', 'F', 'i', 'l', 'e', ' '};
  // Compares the bytes as they lie in the file, not the decoded number; the space at the end
  // belongs to the signature.
  if (!std::equal(kSignature, kSignature + 8, raw))
    throw exc::runtime_exc_t("Source CTP file \"" + path + "\": missing signature");
  // Only a lower bound: every version from 1 up is read with this same layout.
  if (h.version < 1)
    throw exc::runtime_exc_t("Source CTP file \"" + path + "\": unsupported header version " + util::to_str(h.version));
  // The tracker divides by it.
  if (h.blockSize == 0) throw exc::runtime_exc_t("Source CTP file \"" + path + "\": unsupported block size 0");
  // A header read that met the end of the file leaves failbit set, and seekg does nothing while it
  // is set.
  stream->clear();
  // The stored offset is unsigned but streamoff is signed, so a larger value would not survive the
  // cast below.
  if (h.dataOffset > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max()))
    throw exc::runtime_exc_t("Source CTP file \"" + path + "\": data offset " + util::to_str(h.dataOffset) +
                             " out of range");
  // Seeking a file stream beyond its end normally succeeds, so an offset past the last byte shows
  // up only when the data is read.
  stream->seekg(static_cast<std::streamoff>(h.dataOffset));
  check_stream(*stream, path);
  // The caller receives the stream already positioned at dataOffset and shares its ownership, so
  // the file stays open as long as the source holds it.
  source.stream = stream;
  return source;
}

}  // namespace disklib::ctk
