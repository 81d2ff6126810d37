// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of metadata banks in every serialised form. A bank is 4-5 MiB, but
// the target lays its input over a zeroed buffer of the form's size, so a
// bank's bytes without their zero tail are the same bank: the header page
// and the start of the page area, a few KiB.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "crypto/runtime_key_store.h"
#include "crypto/runtime_objects.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/support/fuzz_keys.h"
#include "logging/context/common_lib_ctx.h"

namespace fuzzseeds {
namespace {

using namespace stglib::tstg;

// The target's version table, indexed by the low three bits of its first
// byte; bit 3 cuts the buffer to the input's length.
constexpr std::int32_t kVersions[] = {4, 5, 7, 9, 10, 11, 12, 0x10008};
constexpr std::uint8_t kCutShort = 8;
// Bytes of an encrypted page area kept after the header: the target cannot
// decrypt it (no key set is loaded there), the fuzzer mutates its start.
constexpr std::size_t kEncryptedBytesKept = 256;

std::string version_name(std::int32_t version) {
  return version == 0x10008 ? std::string("v10008") : "v" + std::to_string(version);
}

// The serialised bank up to its last non-zero byte.
std::string without_zero_tail(const CBankSerializationBuf& buffer) {
  const CBankRawBuf& raw = *buffer.GetRawBuf();
  std::uint64_t end = raw.GetSize();
  while (end > 0 && raw.GetData()[end - 1] == 0) --end;
  return std::string(reinterpret_cast<const char*>(raw.GetData()), end);
}

// Pages 0, 5 and 1023 in use; page 0 holds a folder and the FIB of a disk.
std::shared_ptr<CBank> sample_bank(std::int32_t version, std::uint8_t kind) {
  auto bank = CBank::CreateNew(version);
  bank->SetKind(kind);
  for (const std::int32_t page : {0, 5, 1023}) bank->TryAllocPage(page);
  SDirItemRec items[2];
  std::memset(static_cast<void*>(items), 0, sizeof(items));
  items[0].InitFolder("Machines", MakeAbsPageIndex(0, 5));
  items[1].InitIntFib("disk-0.vmdk", MakeAbsPageIndex(0, 1023), kNoPage, 1);
  std::memcpy(bank->OpenPageRW(0).get(), items, sizeof(items));
  return bank;
}

void bank_forms_seeds(const seeds_t& seeds) {
  // Banks are encrypted with key set 0x10 through the program's key store.
  crypto::InstallRuntimeObjects();
  const crypto::keyset_ptr_t keySet = fuzzsupport::aes_keyset(0x10);
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Add(keySet);
  const std::uint8_t kinds[] = {kBankKindGeneral, kBankKindDedup, kBankKindCryptoStore};

  for (std::uint8_t choice = 0; choice < std::size(kVersions); ++choice) {
    const std::int32_t version = kVersions[choice];
    const std::string name = version_name(version);
    const auto empty = CBankSerializationBuf::CreateEmpty(version);
    seeds.add("empty-" + name, choice, without_zero_tail(*empty));
    const auto used = sample_bank(version, kinds[choice % std::size(kinds)])->GetData()->GetSerializationBuf();
    seeds.add("pages-" + name, choice, without_zero_tail(*used));
    if (IsCryptCapableVersion(version)) {
      const auto general = sample_bank(version, kBankKindGeneral)->GetData()->GetSerializationBuf();
      const auto encrypted = general->Convert(SBankFormat(version, keySet->GetId()));
      const std::string bytes = without_zero_tail(*encrypted);
      seeds.add("encrypted-" + name, choice, bytes.substr(0, kMetaPageSize + kEncryptedBytesKept));
    }
  }
  // A bank cut short on disk.
  seeds.add("cut-short-v5", 1 | kCutShort, without_zero_tail(*CBankSerializationBuf::CreateEmpty(5)));
  seeds.add("cut-short-v11", 5 | kCutShort,
            without_zero_tail(*sample_bank(11, kBankKindGeneral)->GetData()->GetSerializationBuf()));
}

const registration_t registration{{"bank_forms_fuzz", bank_forms_seeds}};

}  // namespace
}  // namespace fuzzseeds
