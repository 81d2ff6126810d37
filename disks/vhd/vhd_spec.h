// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The shape of a VHD (kept in a disk item's metadata as XML and used to
// make new images), a shape with its allocated block runs, the description
// of one unit file, and the sector mask a chain of units fills in a read.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/util/guid.h"

namespace cnt {
class CBlocksBitMask;
}

namespace disklib::vhd {

inline constexpr std::uint64_t kVhdFixedBlockSize = 0x200000;

struct SVhdSpec {
  bool isFixed = false;
  std::uint64_t capacity = 0;
  struct geometry_t {
    std::uint16_t cylinders = 0;
    std::uint8_t heads = 0;
    std::uint8_t sectorsPerTrack = 0;
  } geometry;
  std::uint64_t blockSize = 0;
  util::guid_t id;
  std::uint32_t timeStamp = 0;
};

struct SVhdUnitInfo {
  std::uint32_t type = 0;
  std::uint64_t size = 0;
  std::wstring path;
  std::wstring parentFileName;
  std::wstring parentAbsolutePath;
  std::wstring parentRelativePath;
  // A differencing unit's word of which file its parent is: the parent's
  // footer unique id, as the child's dynamic header holds it.
  util::guid_t parentUniqueId;
};

std::string SaveVhdSpec(const SVhdSpec& spec);
// Refuses a dynamic block size no image could carry.
SVhdSpec LoadVhdSpec(const std::string& text);

namespace detail {

class vhd_scheme_t {
 public:
  using run_t = std::pair<std::uint64_t, std::uint64_t>;  // first block, block count

  // "{v7.0}:{...}:<run count>[:<first>:<count>]..."
  std::string ToString() const;
  // Both lists ascending; overlapping or touching runs join the run they meet.
  void MergeRuns(const std::vector<run_t>& input);
  // Appends the runs of set bits; the matrix's block size must be the spec's.
  void SetRunsFromMatrix(const std::shared_ptr<cnt::CBlocksBitMask>& matrix);

  SVhdSpec spec;
  std::vector<run_t> runs;
};

// The sectors of one read that a chain of units has already supplied: a
// count, then one bit per sector, most significant bit first in each byte
// (the words little-endian). A child leaves the sectors it does not hold
// clear for its parent.
class vs_unit_vhd_io_t {
 public:
  explicit vs_unit_vhd_io_t(std::uint32_t sectors) : m_words(1 + (std::uint64_t{sectors} + 31) / 32, 0) {
    m_words[0] = sectors;
  }
  std::uint32_t Count() const { return m_words[0]; }
  bool IsSet(std::uint32_t sector) const {
    return (Bytes()[sector / 8] & (0x80u >> (sector % 8))) != 0;
  }
  void Set(std::uint32_t sector) { MutableBytes()[sector / 8] |= static_cast<std::uint8_t>(0x80u >> (sector % 8)); }
  bool AllSet() const {
    for (std::uint32_t i = 0; i < Count(); ++i)
      if (!IsSet(i)) return false;
    return true;
  }
  const std::uint32_t* Raw() const { return m_words.data(); }

 private:
  const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(m_words.data() + 1); }
  std::uint8_t* MutableBytes() { return reinterpret_cast<std::uint8_t*>(m_words.data() + 1); }
  std::vector<std::uint32_t> m_words;
};

}  // namespace detail
}  // namespace disklib::vhd
