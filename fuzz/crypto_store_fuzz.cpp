// SPDX-License-Identifier: GPL-3.0-or-later
// Opens the key-set vault of a storage over metadata pages filled from
// arbitrary bytes, loads, finds, dumps, saves and erases key sets and empties
// the vault. Key-set records, their hints, blob references and the key and
// repair-record blobs (counts, lengths) are untrusted: a count that promises
// more than a blob holds must be refused before it sizes anything. A failure
// must be one of the program's exceptions.
//
// Input: bytes 0-7 the crypto store's header page id, then page contents
// from page 0 of bank 0 on.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/crypto_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/crypto/keyset_id.h"
#include "core/exc/exceptions.h"
#include "crypto/keyset.h"
#include "fuzz/support/meta_pages_fuzz.h"
#include "fuzz/support/fuzz_support.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  using namespace stglib::tstg;
  if (size < 8) return 0;
  static const auto format = metafuzz::format_of(12);
  metafuzz::pool_t pool(12, data + 8, size - 8);
  for (std::uint32_t b = 0; b < metafuzz::pool_t::kBanks; ++b) pool.pool->GetBank(b)->SetKind(kBankKindCryptoStore);
  SMetaSnapshot record;
  record.InitDefault();
  std::memcpy(&record.refs.cryptoStore.firstPage, data, 8);
  auto roots = std::make_shared<CMetaRoots>(record);
  auto runtime = std::make_shared<CRuntimeStore>(1, pool.pool, roots, std::make_shared<metafuzz::no_new_banks_t>());
  try {
    auto store = std::make_shared<CCryptoStore>(runtime, format);
    CCryptoStore::keyset_list_t keySets;
    metafuzz::guarded([&] { store->EnumKeySets(keySets); });
    crypto::CKeySetId::raw_t raw;
    raw.fill(0x11);
    const crypto::CKeySetId id(raw);
    metafuzz::guarded([&] { store->FindKeySet(id); });
    metafuzz::guarded([&] { store->FindMetaKeySet(true); });
    metafuzz::guarded([&] { store->FindMetaKeySet(false); });
    std::ostringstream out;
    metafuzz::guarded([&] { store->Dump(CDumpIndent(0), out); });
    auto keySet = std::make_shared<crypto::CKeySet>(crypto::CKeySetId::MakeShared(id), 0, L"fuzz", 3,
                                                    crypto::key_list_t{}, crypto::repair_rec_list_t{}, FILETIME{1, 2});
    metafuzz::guarded([&] { store->SaveKeySet(keySet, true); });
    metafuzz::guarded([&] { store->DeactivateMetaKeySet(); });
    metafuzz::guarded([&] { store->EraseKeySet(id); });
    metafuzz::guarded([&] { store->RemoveAllKeySets(); });
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
