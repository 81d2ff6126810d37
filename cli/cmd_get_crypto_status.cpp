// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cmd_get_crypto_status.h"

#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "crypto/keyset.h"

CCmdGetCryptoStatus::CCmdGetCryptoStatus(std::string path, std::shared_ptr<IStgKeySetReader> reader)
    : m_path(std::move(path)), m_reader(std::move(reader)) {}

void CCmdGetCryptoStatus::Execute(std::shared_ptr<io::IInOut> console) {
  crypto::CKeySetCollection keySets;
  // Only the versions whose storages can be encrypted keep key sets; any
  // other is taken as not encrypted without reading any.
  if (stglib::shared::IsKeyedStgVersion(m_reader->GetStgVersion(m_path))) {
    m_reader->RetrieveKeySets(m_path, keySets);
  }
  if (keySets.IsEmpty()) {
    console->WriteLine("Not encrypted");
    return;
  }
  console->WriteLine("Encrypted");
  const crypto::keyset_collection_ptr_t userKeySets = keySets.SelectByRole(crypto::enUserRole);
  console->WriteLine(util::to_str(userKeySets->Size()) + " password hint(s) available");
  for (const crypto::keyset_ptr_t& keySet : userKeySets->GetList()) {
    if (keySet->GetRole() == crypto::enUserRole) console->WriteLine(util::wstr_to_utf8(keySet->GetText()));
  }
}
