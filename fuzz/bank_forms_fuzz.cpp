// SPDX-License-Identifier: GPL-3.0-or-later
// Reads metadata banks in every serialised form from arbitrary bytes: the
// first byte chooses the format version and whether the buffer is cut short,
// the input then overlays the header page and the start of the page area of
// a buffer of the form's size. The bank is examined, mapped into pages
// (decrypted when its header says so: no key set is loaded, so that fails
// cleanly), its free pages collected and converted to other forms. A failure
// must be one of the program's exceptions; a bank that maps must convert to
// another layout and back to the same pages.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using namespace stglib::tstg;

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr stglib::shared::stg_version_t kVersions[] = {4, 5, 7, 9, 10, 11, 12, 0x10008};

void examine(stglib::shared::stg_version_t version, const bank_raw_buf_ptr_t& raw) {
  const auto buffer = CBankSerializationBuf::Make(version, raw);
  buffer->GetCrc();
  const bool encrypted = buffer->IsEncrypted();
  buffer->GetKeySetId();
  buffer->MakeHdrPage();
  buffer->IsCompatible(SBankFormat(version, nullptr));
  const auto pages = buffer->ToPlainPages();
  check(!encrypted);  // nothing can decrypt without a key set
  CBank bank(pages, std::make_shared<CBankChanges>(), std::make_shared<CBankDiskLocations>());
  std::set<std::uint64_t> free;
  bank.CollectFreePages(std::uint64_t{1} << 32, free);
  check(free.size() <= kBankPageCount);
  const stglib::shared::stg_version_t other = IsCompactLayoutVersion(version) ? 9 : 11;
  const auto converted = pages->GetSerializationBuf()->Convert(SBankFormat(other, nullptr));
  const auto back = converted->Convert(SBankFormat(version, nullptr));
  for (std::int32_t page : {0, 1023})
    check(std::memcmp(back->ToPlainPages()->GetPage(page).get(), pages->GetPage(page).get(), kMetaPageSize) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const stglib::shared::stg_version_t version = kVersions[control & 7];
  std::uint64_t length = GetSerializedSize(version);
  if ((control & 8) != 0) length = std::min<std::uint64_t>(length, size - 1);
  auto raw = std::make_shared<CBankRawBuf>(length);
  raw->Zero();
  std::memcpy(raw->GetData(), data + 1, std::min<std::uint64_t>(length, size - 1));
  try {
    examine(version, raw);
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
