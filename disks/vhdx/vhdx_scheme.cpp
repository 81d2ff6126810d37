// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_scheme.h"

#include <limits>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "logging/channels.h"

namespace disklib::vhdx::detail {

namespace {

// Converts an image's layout to and from one line of colon-separated text. Building a scheme from
// a block map compresses the map into alternating run lengths, and writing it out puts nine fixed
// records before those runs. Reading splits the text, checks the version and record counts, then
// fills the members in the same order as they were written, so the two directions must be changed
// together. The stored numbers are kept as given; the capacity and block size getters adjust them
// only when asked.
std::vector<std::string> split_records(const std::string& text) {
  std::vector<std::string> records;
  std::size_t start = 0;
  // Empty text yields no records, and a colon at the very end adds no empty record after it, while
  // two colons in a row do give an empty one between them.
  while (start < text.size()) {
    const std::size_t colon = text.find(':', start);
    if (colon == std::string::npos) {
      records.push_back(text.substr(start));
      break;
    }
    records.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  return records;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// As a text stream reads an unsigned decimal: blanks skipped, then digits up
// to the first other character. A record without a digit there, or one too
// large for 64 bits, has no value.
bool parse_number(const std::string& record, std::uint64_t& value) {
  std::size_t at = 0;
  while (at < record.size() && is_blank(record[at])) ++at;
  // A sign counts as a non-digit, so "-1" and "+1" are refused. The caller's value is still
  // untouched at this point.
  if (at == record.size() || record[at] < '0' || record[at] > '9') return false;
  value = 0;
  for (; at < record.size() && record[at] >= '0' && record[at] <= '9'; ++at) {
    const auto digit = static_cast<std::uint64_t>(record[at] - '0');
    // Tests before multiplying, since the product could wrap. With value 1844674407370955161 a
    // next digit of 5 just reaches the 64-bit maximum and passes; a 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // Characters after the digits are ignored: "12abc" gives 12.
  return true;
}

}  // namespace

// FromString compares against these same words, so a changed word here would be read back as
// unknown.
std::string VhdxDiskTypeText(EVhdxDiskType type) {
  switch (type) {
    case EVhdxDiskType::fixed:
      return "fixed";
    case EVhdxDiskType::dynamic:
      return "dynamic";
    case EVhdxDiskType::difference:
      return "difference";
    default:
      return "unknown";
  }
}

CVhdxScheme::CVhdxScheme(const std::vector<std::uint8_t>& blockMap, std::uint64_t payloadBlockSize,
                         std::uint64_t capacity, std::uint64_t logicalSectorSize, std::uint64_t physicalSectorSize,
                         const vhdx_guid_t& dataGuid, EVhdxDiskType type)
    : m_blockCount(blockMap.size()),
      m_payloadBlockSize(payloadBlockSize),
      m_capacity(capacity),
      m_logicalSectorSize(logicalSectorSize),
      m_physicalSectorSize(physicalSectorSize),
      m_dataGuid(dataGuid),
      m_diskType(type) {
  // Starting as allocated forces a leading 0 run when the first block is not. The map 0, 0, 1, 1,
  // 1 closes an empty run at once, then counts 2 and 3, giving runs 0, 2, 3.
  bool allocated = true;
  std::uint32_t run = 0;
  for (const std::uint8_t byte : blockMap) {
    if ((byte != 0) != allocated) {
      m_runs.push_back(run);
      allocated = !allocated;
      run = 0;
    }
    ++run;
  }
  // The loop stores a run only when the next one begins, so the last is still open here. An empty
  // map gets no runs at all, not a single 0.
  if (!blockMap.empty()) m_runs.push_back(run);
}

// Writes the stored capacity and block size, not the adjusted ones from the getters, so a text
// read in and written out keeps those numbers.
std::string CVhdxScheme::ToString() const {
  std::vector<std::string> records = {kVersion};
  for (const std::uint64_t value :
       {m_capacity, m_payloadBlockSize, m_blockCount, m_logicalSectorSize, m_physicalSectorSize})
    records.push_back(std::to_string(value));
  records.push_back(m_dataGuid.ToString());
  records.push_back(VhdxDiskTypeText(m_diskType));
  records.push_back(std::to_string(m_runs.size()));
  for (const std::uint32_t run : m_runs) records.push_back(std::to_string(run));
  std::string text;
  for (const std::string& record : records) {
    // The version record is never empty, so each later record gets its colon.
    if (!text.empty()) text.push_back(':');
    text.append(record);
  }
  return text;
}

// Members are filled while the records are parsed, with no rollback; a scheme whose parsing threw
// should be discarded.
void CVhdxScheme::FromString(const std::string& text) {
  const std::vector<std::string> records = split_records(text);
  if (records.empty() || records[0] != kVersion)
    throw exc::runtime_exc_t("VHDx:CVhdxScheme.FromString: Unknown version of disk scheme '" + text + "'");
  const std::string parseFailure = "VHDx:CVhdxScheme.FromString: Failed to parse disk scheme '" + text + "'";
  // The nine are the version, five numbers, the GUID, the type and the run count. Indexes up to 8
  // are valid only after this check.
  if (records.size() < 9) throw exc::runtime_exc_t(parseFailure);
  std::uint64_t runCount = 0;
  if (!parse_number(records[8], runCount)) throw exc::runtime_exc_t(parseFailure);
  // Compared this way round because the size is known to be at least 9, whereas adding 9 to a huge
  // count from the text could wrap. It also bounds the reserve below by the number of records
  // really present.
  if (records.size() - 9 != runCount)
    throw exc::runtime_exc_t("VHDx:CVhdxScheme.FromString: Failed to parse disk scheme (incorrect records count) '" +
                             text + "'");
  // Same order as the list in ToString; swapping two entries would silently exchange their values.
  std::uint64_t* const numbers[] = {&m_capacity, &m_payloadBlockSize, &m_blockCount, &m_logicalSectorSize,
                                    &m_physicalSectorSize};
  for (std::size_t i = 0; i < 5; ++i)
    if (!parse_number(records[i + 1], *numbers[i])) throw exc::runtime_exc_t(parseFailure);
  try {
    m_dataGuid = vhdx_guid_t(records[6]);
  } catch (const std::exception& e) {
    // The text is the argument, not the format: it may hold "%1" itself.
    exc::rethrow_with_trace("%1", parseFailure, e);
  }
  if (records[7] == "fixed")
    m_diskType = EVhdxDiskType::fixed;
  else if (records[7] == "dynamic")
    m_diskType = EVhdxDiskType::dynamic;
  else if (records[7] == "difference")
    m_diskType = EVhdxDiskType::difference;
  else
    m_diskType = EVhdxDiskType::unknown;
  // Needed when the object already holds a layout, as the new runs are appended.
  m_runs.clear();
  m_runs.reserve(runCount);
  for (std::size_t i = 9; i < records.size(); ++i) {
    std::uint64_t run = 0;
    if (!parse_number(records[i], run)) throw exc::runtime_exc_t(parseFailure);
    m_runs.push_back(static_cast<std::uint32_t>(run));
  }
}

std::uint64_t CVhdxScheme::GetUsableLogicalSectorSize() const {
  if (m_logicalSectorSize == 0) throw exc::runtime_exc_t("Logical sector size 0 is not supported.");
  return m_logicalSectorSize;
}

// Capacity 1000 with 512-byte sectors leaves a rest of 488, so 24 is added to give 1024. The
// member itself stays at 1000, so each call on such a scheme warns again.
std::uint64_t CVhdxScheme::GetCapacity() const {
  const std::uint64_t sector = GetUsableLogicalSectorSize();
  const std::uint64_t rest = m_capacity % sector;
  if (rest == 0) return m_capacity;
  logging::channels::vhd().warning("Incorrect disk capacity (aligned to logic sector size)");
  // Rounding up may pass the 64-bit maximum, and a wrapped result would look like a tiny disk.
  if (m_capacity > std::numeric_limits<std::uint64_t>::max() - (sector - rest))
    throw exc::runtime_exc_t("Disk capacity [%1] cannot be aligned to the logical sector size [%2].", m_capacity,
                             sector);
  return m_capacity + (sector - rest);
}

std::uint64_t CVhdxScheme::GetPayloadBlockSize() const {
  const std::uint64_t size = m_payloadBlockSize;
  // A power of two shares no bit with the number below it: 2 MiB passes, while 3 MiB keeps its 2
  // MiB bit and falls back to the default. Zero would pass that bit test, but the lower bound
  // already excludes it.
  if (size >= kMinBlockSize && size <= kMaxBlockSize && (size & (size - 1)) == 0) return size;
  logging::channels::vhd().warning("Incorrect payload block size (fixed to default 32Mb)");
  return kDefaultBlockSize;
}

}  // namespace disklib::vhdx::detail
