// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/banks/bank_header.h"

#include <cstring>

#include "core/exc/exceptions.h"

namespace stglib::tstg {

// Fills, resets and checks the header record of a bank. The crypt variants do the plain step first
// and then clear the key-set fields. Initialising leaves kind and reserved alone, while resetting
// leaves the page count and free flags alone, so neither replaces the other.
void InitPlainHdr(SBankHeader& header) {
  header.pageCount = kBankPageCount;
  std::memset(header.freeFlags, 1, sizeof(header.freeFlags));
  std::memset(header.reserved2, 0, sizeof(header.reserved2));
}

void InitCryptHdr(SBankHeader& header) {
  InitPlainHdr(header);
  std::memset(header.keySetId, 0, sizeof(header.keySetId));
  header.encryptedLength = 0;
  std::memset(header.reserved3, 0, sizeof(header.reserved3));
}

void ResetKindAndCryptFields(SBankHeader& header) {
  ResetKind(header);
  std::memset(header.keySetId, 0, sizeof(header.keySetId));
  header.encryptedLength = 0;
  std::memset(header.reserved3, 0, sizeof(header.reserved3));
}

void ResetKind(SBankHeader& header) {
  header.kind = 0;
  header.reserved = 0;
}

void SetFlagByte(std::uint8_t& flag) { flag = 1; }

// Only the upper limit is tested; a smaller count, even 0, is valid.
bool IsPageCountValid(const SBankHeader& header) { return header.pageCount <= kBankPageCount; }

void CheckPageCount(const SBankHeader& header) {
  if (!IsPageCountValid(header))
    throw exc::runtime_exc_t("Declared number of bank pages (%1) is exceed limit (%2)",
                             static_cast<std::uint32_t>(header.pageCount), kBankPageCount);
}

void CheckPageIndex(std::int64_t pageIndex) {
  // Compared as signed values, so -1 is caught as negative; 1023 passes and 1024 throws.
  if (pageIndex < 0 || pageIndex >= static_cast<std::int64_t>(kBankPageCount))
    throw exc::runtime_exc_t("Page index (%1) exceeds the bank pages count (%2)", pageIndex, kBankPageCount);
}

bool IsHdrEncrypted(const SBankHeader& header) {
  // The kind decides before the id is read, so a crypto store bank counts as plain even with a
  // non-zero id.
  if (header.kind == kBankKindCryptoStore) return false;
  static const std::uint8_t kNullId[sizeof(header.keySetId)] = {};
  return std::memcmp(header.keySetId, kNullId, sizeof(kNullId)) != 0;
}

}  // namespace stglib::tstg
