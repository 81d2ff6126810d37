// SPDX-License-Identifier: GPL-3.0-or-later
// Opens one VHD unit file held in memory (footer, dynamic header, allocation
// table, parent locators, bitmaps), reads it, and with the first byte's low
// bit writes into it and writes it back; further bits ask what the unit
// covers and remaps, resize it or change its layout. Every count and offset comes from
// the bytes: a failure must be one of the program's exceptions, a read never
// supplies more than asked, and what a write stored reads back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/exc/exceptions.h"
#include "disks/ctk/range_sets.h"
#include "disks/vhd/dyn_vhd_unit.h"
#include "fuzz/support/fuzz_support.h"
#include "io/filesys/filesys_browser.h"

namespace {

// Bytes in memory; writes past the end grow it, up to a bound that keeps a
// run small whatever the image claims.
class fuzz_file_t : public filesys::filesys_object_t {
 public:
  explicit fuzz_file_t(std::string bytes) : m_bytes(std::move(bytes)) {}
  std::uint64_t GetSize() override { return m_bytes.size(); }
  std::int32_t ReadAt(std::uint64_t offset, void* buffer, std::int32_t length) override {
    if (offset >= m_bytes.size() || length <= 0) return 0;
    const auto n = static_cast<std::int32_t>(std::min<std::uint64_t>(length, m_bytes.size() - offset));
    std::memcpy(buffer, m_bytes.data() + offset, static_cast<std::size_t>(n));
    return n;
  }
  std::int32_t WriteAt(std::uint64_t offset, const void* buffer, std::int32_t length) override {
    if (length < 0 || offset + static_cast<std::uint64_t>(length) > kMaxBytes)
      throw exc::runtime_exc_t("fuzz file: a write past the bound");
    if (offset + length > m_bytes.size()) m_bytes.resize(static_cast<std::size_t>(offset + length), '\0');
    std::memcpy(m_bytes.data() + offset, buffer, static_cast<std::size_t>(length));
    return length;
  }
  std::string ToString() const override { return "FuzzFile"; }
  void Resize(std::uint64_t size) override {
    if (size > kMaxBytes) throw exc::runtime_exc_t("fuzz file: a size past the bound");
    m_bytes.resize(static_cast<std::size_t>(size), '\0');
  }

 private:
  static constexpr std::uint64_t kMaxBytes = 64 << 20;
  std::string m_bytes;
};

class fuzz_browser_t : public filesys::filesys_browser_t {
 public:
  explicit fuzz_browser_t(filesys::filesys_object_ptr_t file) : m_file(std::move(file)) {}
  std::int32_t GetItemKind(const std::wstring& name) override { return name == L"/f/a.vhd" ? 2 : 0; }
  filesys::filesys_object_ptr_t OpenFile(const std::wstring& name) override { return OpenFileByFullPath(name); }
  filesys::filesys_object_ptr_t OpenFileByFullPath(const std::wstring& path) override {
    return path == L"/f/a.vhd" ? m_file : nullptr;
  }
  std::wstring GetName() override { return L"fuzz"; }
  bool IsReadOnly() override { return false; }
  std::shared_ptr<filesys::filesys_browser_i> CloneReadOnly() override { return nullptr; }

 private:
  filesys::filesys_object_ptr_t m_file;
};

constexpr std::uint32_t kRequest = 64 * 1024;

void ReadChecked(disklib::vhd::IVhdUnit& unit, std::uint64_t offset, std::uint32_t size) {
  std::string bytes(size, '\0');
  disklib::vhd::detail::vs_unit_vhd_io_t mask((size + 511) / 512);
  const std::uint32_t got = unit.Read(offset, bytes.data(), size, &mask);
  fuzzsupport::check(got <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  fuzzsupport::input_t input(data, size);
  const std::uint8_t choice = input.byte();
  const std::uint32_t where = input.u32();
  auto file = std::make_shared<fuzz_file_t>(input.rest());
  try {
    auto unit = disklib::vhd::OpenVhdUnit(std::make_shared<fuzz_browser_t>(file), L"/f/a.vhd");
    const std::uint64_t capacity = unit->GetSize();
    unit->Dump();
    unit->GetSpec();
    unit->GetUnitInfo();
    ReadChecked(*unit, 0, kRequest);
    if (capacity > 0) ReadChecked(*unit, (where % capacity) / 512 * 512, kRequest);
    if (choice & 1) {
      const std::uint64_t at = capacity == 0 ? 0 : (where % capacity) / 512 * 512;
      std::string bytes(8192, '\0');
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + choice);
      unit->SetChained((choice & 2) != 0);
      const std::uint32_t written = unit->Write(at, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
      fuzzsupport::check(written <= bytes.size());
      std::string back(written, '\x5A');
      disklib::vhd::detail::vs_unit_vhd_io_t mask((written + 511) / 512);
      unit->Read(at, back.data(), written, &mask);
      fuzzsupport::check(back == bytes.substr(0, written));
      unit->WriteBack();
    }
    if (choice & 4) {
      unit->GetBatMatrix();
      auto regions = rctapi::MakeEmptyRangeSet();
      regions->push_back({0, capacity});
      unit->RemapRegions(regions);
      if (auto* dynamic = dynamic_cast<disklib::vhd::dyn::CDynVhdUnit*>(unit.get())) {
        dynamic->GetAllocatedRegions();
        std::vector<disklib::vhd::detail::vhd_scheme_t::run_t> runs;
        dynamic->CollectAllocatedRuns(runs, dynamic->GetBlockSize());
      }
    }
    const std::uint64_t block = std::max<std::uint64_t>(unit->GetBlockSize(), 512);
    if (choice & 8) {
      // Up or down by a few blocks, within what the file bound allows.
      const std::uint64_t blocks = 1 + (where >> 8) % 4;
      const std::uint64_t size = (choice & 32) ? capacity + blocks * block
                                               : (capacity > blocks * block ? capacity - blocks * block : block);
      if (size <= (16u << 20)) unit->ResizeUnit(size);
    }
    if (choice & 16) {
      auto scheme = std::make_shared<disklib::vhd::detail::vhd_scheme_t>();
      scheme->spec = unit->GetSpec();
      scheme->spec.capacity = unit->GetSize();
      const std::uint64_t count = unit->GetSize() / block;
      if (count != 0) scheme->runs.push_back({where % count, 1 + (where >> 16) % std::min<std::uint64_t>(count, 4)});
      unit->ChangeLayout(scheme);
      ReadChecked(*unit, 0, kRequest);
      unit->WriteBack();
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
