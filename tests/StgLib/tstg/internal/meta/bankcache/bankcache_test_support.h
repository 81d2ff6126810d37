// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/util/meta_crc.h"
#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/meta_caches_memory_settings.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"
#include "StgLib/stglib/tstg/internal/meta/records/slot_hdr.h"
#include "logging/options/options.h"
#include "tests/StgLib/tstg/internal/meta/banks/bank_test_support.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/support/map_options.h"

// Storage files holding metadata banks written from the layout, and cache
// limits made from options, for the bank cache tests.
namespace cachetest {

using namespace stglib::tstg;

// Options loaded from the given values.
inline void load_options(CAgentOptions& options, const std::map<std::string, std::uint32_t>& values) {
  testsupport::load_options(options, testsupport::option_numbers(values));
}

inline std::shared_ptr<CStgMetaCachesMemorySettings> limits(std::uint32_t clean, std::uint32_t dirty,
                                                            std::uint32_t overall) {
  CAgentOptions options;
  load_options(options, {{"CleanBanksLimit", clean}, {"DirtyBanksLimit", dirty}, {"OverallBanksLimit", overall}});
  return std::make_shared<CStgMetaCachesMemorySettings>(options);
}

// The bytes of a version-11 bank whose pages 0 and 1 are filled with `fill`
// and fill + 1, both in use; every other page free.
inline std::string bank_bytes(std::uint8_t fill, stglib::shared::stg_version_t version = 11) {
  return metatest::build(R"([{"bank": {"version": )" + std::to_string(version) + R"(, "used": [0, 1], "fill": {"0": )" +
                         std::to_string(fill) + R"(, "1": )" + std::to_string(fill + 1) + "}}}]");
}

// A storage file image holding banks back to back, and their table entries.
struct stored_banks_t {
  std::shared_ptr<banktest::recording_file_t> file = std::make_shared<banktest::recording_file_t>();
  std::vector<SSlotBankEntry> entries;

  SSlotBankEntry add(const std::string& bytes, stglib::shared::stg_version_t version = 11) {
    SSlotBankEntry entry{};
    entry.offset = file->image.size();
    entry.size = static_cast<std::uint32_t>(bytes.size());
    entry.crc = CalcBankCrc(version, bytes.data(), bytes.size());
    file->image.insert(file->image.end(), bytes.begin(), bytes.end());
    entries.push_back(entry);
    return entry;
  }
  // Flips one byte of the copy at offset (inside its page area).
  void damage(std::uint64_t offset) { file->image[offset + 4096 + 100] ^= 0xFF; }
};

}  // namespace cachetest
