// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/records/keyset_rec.h"

#include <cstddef>
#include <cstring>

#include "core/crypto/keyset_id.h"
#include "core/exc/exceptions.h"
#include "core/util/text_conv.h"

namespace stglib::tstg {

void SKeySetRec::Init(const crypto::CKeySetId& keySetId, std::uint32_t algorithmType, const std::wstring& hintText,
                      std::uint32_t keySetRole, const FILETIME& timeStamp) {
  // The limit applies to the UTF-8 form: 200 characters of three bytes each make 600 bytes and are
  // refused.
  const std::string utf8 = util::wstr_to_utf8(hintText);
  // Refusing exactly 512 as well leaves at least one zero byte after the text.
  if (utf8.size() >= kKeySetHintLimit)
    throw exc::runtime_exc_t("The length of the crypto keyset hint exceeds the limit. Hint: '%1', limit: '%2'.",
                             util::wstr_to_mbstr_safe(hintText), kKeySetHintLimit);
  std::memcpy(id, keySetId.GetData().data(), sizeof(id));
  algorithm = algorithmType;
  // Cleared first, so no bytes of an earlier, longer hint remain behind the new one.
  std::memset(hint, 0, sizeof(hint));
  std::memcpy(hint, utf8.data(), utf8.size());
  role = keySetRole;
  extensionMark = kKeySetExtensionMark;
  inactive = 0;
  std::memset(zero, 0, sizeof(zero));
  keysPage = ~std::uint64_t{0};
  repairPage = ~std::uint64_t{0};
  std::memcpy(&time, &timeStamp, sizeof(time));
}

void SKeySetRec::SetInactive(bool flag) {
  // Setting the mark makes every field behind it count as valid, so the inactive word and the zero
  // bytes must be cleaned along with it. A record that already has the mark changes only in its
  // inactive word.
  if (!HasExtension()) {
    // Records written before the extension existed may hold anything there.
    extensionMark = kKeySetExtensionMark;
    inactive = 0;
    std::memset(zero, 0, sizeof(zero));
  }
  inactive = flag ? 1 : 0;
}

std::uint32_t SKeySetRec::IsInactive() const { return HasExtension() ? inactive : 0; }

std::shared_ptr<crypto::CKeySetId> SKeySetRec::GetId() const {
  crypto::CKeySetId::raw_t raw;
  std::memcpy(raw.data(), id, raw.size());
  return crypto::CKeySetId::MakeShared(crypto::CKeySetId(raw));
}

std::wstring SKeySetRec::GetHint() const {
  // One byte longer than the field and zeroed, so the text ends even if a stored hint fills all
  // 512 bytes.
  char text[sizeof(hint) + 1] = {};
  std::memcpy(text, hint, sizeof(hint));
  return util::utf8_to_wstr(std::string(text));
}

// The page must have at least 272 writable bytes; those past 272 are left alone. The record count
// is 0 through the memset.
void InitCryptoStoreHeader(void* page, std::uint64_t vectorRootPage) {
  auto* bytes = static_cast<std::uint8_t*>(page);
  std::memset(bytes, 0, kCryptoStoreHeaderSize);
  std::memcpy(bytes, &vectorRootPage, sizeof(vectorRootPage));
}

}  // namespace stglib::tstg
