// SPDX-License-Identifier: GPL-3.0-or-later
// Resilient change tracking: the identifier texts a backup keeps ("rctX:",
// "rctC:"), the changed ranges the virtual-disk library reports for a point,
// batch after batch, marked into a disk's change matrix, and the range-set
// algebra the trackers combine them with. The first byte picks the reader.
//
// 0: an identifier, one character per byte.
// 1: a library whose every answer comes from the input: the system version,
//    whether binding and opening work, the capacity (given or asked), then
//    the answers of the change queries (a status, the processed length and up
//    to 70 ranges each); once they are spent a query reports the rest of the
//    disk processed without changes.
// 2: two sets of ranges on a small line, against a model of one bit per byte.
//
// Invariants: an identifier that parses has the length and the query text of
// its form; the change query never throws, closes every disk it opened once,
// and gives a merged set (sorted, no empty, overlapping or touching ranges),
// which the matrix takes within the disk; every set operation agrees with
// the model.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/win_sys_exc.h"
#include "disks/ctk/hvdisk_tracker_builder.h"
#include "disks/ctk/range_sets.h"
#include "disks/ctk/rct_api.h"
#include "disks/ctk/virt_disk_library.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;

std::uint64_t U64(fuzzsupport::input_t& input) {
  const std::uint64_t low = input.u32();
  return low | std::uint64_t{input.u32()} << 32;
}

bool IsHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

void Identifier(const std::string& bytes) {
  std::wstring text;
  for (const char c : bytes) text += static_cast<wchar_t>(static_cast<std::uint8_t>(c));
  rctapi::identifier id;
  id.Parse(text);
  check(id.isX != id.isC);
  if (id.isX) {
    check(text.size() == 50 && id.text == text);
  } else {
    check(text.size() == 41 && id.number == 0 && id.text.size() == 36);
    for (std::size_t i = 0; i < id.text.size(); ++i)
      check(i == 8 || i == 13 || i == 18 || i == 23 ? id.text[i] == L'-' : IsHex(id.text[i]));
  }
}

class input_library_t : public rctapi::IVirtDiskLibrary {
 public:
  explicit input_library_t(fuzzsupport::input_t& input) : m_input(input) {
    m_os = input.byte() % 12;
    const std::uint8_t flags = input.byte();
    m_bindFails = (flags & 1) != 0;
    m_openCode = (flags & 2) != 0 ? 87 : 0;
    m_sizeCode = (flags & 4) != 0 ? 1 : 0;
    m_size = U64(input);
  }

  void Bind() override {
    if (m_bindFails) throw exc::win_sys_exc_t("Failed to load module virtdisk.dll", 126);
  }
  std::uint32_t GetOsMajorVersion() override { return m_os; }
  std::string GetOsDescription() override { return "Fuzz OS"; }
  std::uint32_t Open(const std::wstring&, std::uint32_t, const util::guid_t&, handle_t& handle) override {
    if (m_openCode != 0) return m_openCode;
    handle = 42;
    ++opened;
    return 0;
  }
  std::uint32_t GetVirtualSize(handle_t handle, std::uint64_t& size) override {
    check(handle == 42 && closed < opened);
    size = m_size;
    return m_sizeCode;
  }
  std::uint32_t QueryChanges(handle_t handle, const std::wstring&, std::uint64_t, std::uint64_t length,
                             std::vector<query_range_t>& ranges, std::uint64_t& processed) override {
    check(handle == 42 && closed < opened);
    if (m_input.empty()) {
      processed = length;
      return 0;
    }
    const std::uint8_t status = m_input.byte();
    processed = U64(m_input);
    const std::size_t count = m_input.byte() % 71;
    for (std::size_t i = 0; i < count; ++i) {
      query_range_t range;
      range.byteOffset = U64(m_input);
      range.byteLength = U64(m_input);
      ranges.push_back(range);
    }
    return status < 16 ? status : 0;
  }
  void Close(handle_t handle) override {
    check(handle == 42);
    ++closed;
  }

  int opened = 0;
  int closed = 0;

 private:
  fuzzsupport::input_t& m_input;
  std::uint32_t m_os = 0;
  bool m_bindFails = false;
  std::uint32_t m_openCode = 0;
  std::uint32_t m_sizeCode = 0;
  std::uint64_t m_size = 0;
};

void CheckMerged(const rctapi::range_set_t& set) {
  for (std::size_t i = 0; i < set->size(); ++i) {
    check((*set)[i].begin < (*set)[i].end);
    if (i > 0) check((*set)[i - 1].end < (*set)[i].begin);
  }
}

void Changes(fuzzsupport::input_t& input) {
  rctapi::parameters params;
  const std::uint8_t kind = input.byte();
  params.diskType = kind % 4;
  params.capacityKnown = (kind & 4) != 0;
  params.capacity = U64(input);
  params.point = std::make_shared<rctapi::identifier>();
  params.point->Parse(L"rctX:0a1b2c3d:0001:0002:a1b2:010203040506:0000000f");
  input_library_t library(input);
  rctapi::range_set_t changes;
  try {
    changes = rctapi::GetChanges(library, L"disk.vhdx", params);
  } catch (...) {
    check(false);
  }
  check(changes != nullptr && library.closed == library.opened && library.opened <= 1);
  CheckMerged(changes);
  // As the VHD and VHDX disks mark them, on a disk of up to 64 Ki blocks.
  if (params.capacityKnown && params.capacity != 0 && params.capacity <= (std::uint64_t{1} << 40)) {
    std::uint64_t block = 512;
    while (params.capacity / block > 65536) block *= 2;
    disklib::ctk::hvdisk_tracker_builder_t matrix(false, params.capacity, block);
    std::uint64_t end = 0;
    for (const auto& range : *changes) matrix.MarkChanged(range.begin, range.end - range.begin, end);
    check(end <= (params.capacity + block - 1) / block * block);
  }
}

constexpr std::size_t kLine = 512;
using model_t = std::bitset<kLine>;

rctapi::range_set_t ReadSet(fuzzsupport::input_t& input, model_t& model) {
  auto set = rctapi::MakeEmptyRangeSet();
  const std::size_t count = input.byte() % 16;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t begin = input.byte();
    const std::uint64_t end = begin + input.byte() % 64;
    set->push_back({begin, end});
    for (std::uint64_t b = begin; b < end; ++b) model.set(b);
  }
  return set;
}

model_t ModelOf(const rctapi::range_set_t& set, std::int64_t shift = 0) {
  model_t model;
  for (const auto& range : *set) {
    for (std::uint64_t b = range.begin; b < range.end; ++b) {
      const std::int64_t at = static_cast<std::int64_t>(b) - shift;
      check(at >= 0 && at < static_cast<std::int64_t>(kLine));
      model.set(static_cast<std::size_t>(at));
    }
  }
  return model;
}

void Algebra(fuzzsupport::input_t& input) {
  model_t a;
  model_t b;
  const auto setA = ReadSet(input, a);
  const auto setB = ReadSet(input, b);
  const std::vector<util::rangeset_t> before = *setA;
  const auto merged = rctapi::MergeRanges(setA);
  CheckMerged(merged);
  check(ModelOf(merged) == a && rctapi::GetRangesLength(merged) == a.count());
  const auto united = rctapi::UniteRanges(setA, setB);
  CheckMerged(united);
  check(ModelOf(united) == (a | b));
  const auto subtracted = rctapi::SubtractRanges(setA, setB);
  CheckMerged(subtracted);
  check(ModelOf(subtracted) == (a & ~b));
  const auto intersected = rctapi::IntersectRanges(setA, setB);
  CheckMerged(intersected);
  check(ModelOf(intersected) == (a & b));
  const auto sorted = rctapi::SortRanges(setA);
  for (std::size_t i = 1; i < sorted->size(); ++i) check((*sorted)[i - 1].begin <= (*sorted)[i].begin);
  const std::int64_t delta = static_cast<std::int64_t>(input.byte() % 64) - 32;
  try {
    const auto shifted = rctapi::ShiftRanges(merged, delta);
    check(ModelOf(shifted, delta) == a);
  } catch (const exc::exc_base_t&) {
    check(delta < 0 && !merged->empty() && merged->front().begin < static_cast<std::uint64_t>(-delta));
  }
  check(*setA == before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  fuzzsupport::use_singletons();
  fuzzsupport::input_t input(data, size);
  const std::uint8_t choice = input.byte();
  try {
    switch (choice % 3) {
      case 0: Identifier(input.rest()); break;
      case 1: Changes(input); break;
      default: Algebra(input); break;
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
