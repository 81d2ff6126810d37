// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"

#include <cstring>

#include "core/exc/exceptions.h"

namespace stglib::tstg {

namespace {

// Any format but 1 is stored as 0, and the version table bit starts clear.
std::uint8_t FormatFlags(std::uint32_t contentFormat) { return contentFormat == 1 ? 1 : 0; }

}  // namespace

// Points the FIB at its block tree and path blob with no blocks yet. The zeroed tail gives state
// 0, which GetExtFibState reads from tail[0].
void SFibPart::InitExt(std::uint64_t rootPage, std::uint64_t pathBlobPage, std::uint32_t contentFormat) {
  updateWord = 0;
  flags = FormatFlags(contentFormat);
  blocksRootPage = rootPage;
  blocksCount = 0;
  fibSize = 0;
  blobPage = pathBlobPage;
  std::memset(tail, 0, sizeof(tail));  // state 0, then zero bytes
}

// Same layout as InitExt, but the tail is a page number here. It has no meaning until
// SetVersionTablePage writes all eight bytes and sets the flag.
void SFibPart::InitInt(std::uint64_t rootPage, std::uint64_t restoreInfoPage, std::uint32_t contentFormat) {
  updateWord = 0;
  flags = FormatFlags(contentFormat);
  blocksRootPage = rootPage;
  blocksCount = 0;
  fibSize = 0;
  blobPage = restoreInfoPage;
  // Byte 184 belongs to the version table page, which the flags say is absent.
  std::memset(tail + 1, 0, sizeof(tail) - 1);
}

// Clearing the whole flags byte also returns the content format to 0, so a caller that reuses the
// record must set the format again.
void SFibPart::ResetExt() {
  updateWord = 0;
  flags = 0;
  blocksRootPage = kNoPage;
  blocksCount = 0;
  fibSize = 0;
  blobPage = kNoPage;
  std::memset(tail, 0, sizeof(tail));
}

// Keeps tail[0] as InitInt does; with the flags at 0, GetVersionTablePage returns kNoPage whatever
// the tail holds.
void SFibPart::ResetInt() {
  updateWord = 0;
  flags = 0;
  blocksRootPage = kNoPage;
  blocksCount = 0;
  fibSize = 0;
  blobPage = kNoPage;
  std::memset(tail + 1, 0, sizeof(tail) - 1);
}

// With flags at 0 the version page counts as absent, and the content format reads as 0. The block
// count and total size start at 0 even when the patched FIB has a length.
void SPatchPart::Init(std::uint64_t rootPage, std::uint64_t patchedFibLength) {
  stateWord = 0;
  zero = 0;
  flags = 0;
  blocksRootPage = rootPage;
  blocksCount = 0;
  fibLength = patchedFibLength;
  totalSize = 0;
  versionPage = kNoPage;
}

void SPatchPart::Reset() {
  stateWord = 0;
  zero = 0;
  flags = 0;
  blocksRootPage = kNoPage;
  blocksCount = 0;
  fibLength = 0;
  totalSize = 0;
  versionPage = kNoPage;
}

// Called first by every Init method. SetName comes before the kind is changed, so a name it
// refuses leaves the old kind, name and by-kind part in place.
void SDirItemRec::InitCommon(std::uint32_t itemKind, const std::string& itemName) {
  zero = 0;
  SetName(itemName);
  kind = itemKind;
  propertiesPage = kNoPage;
}

void SDirItemRec::InitFolder(const std::string& itemName, std::uint64_t itemsRootPage) {
  InitCommon(kDirItemFolder, itemName);
  folder.itemsRootPage = itemsRootPage;
  folder.itemsCount = 0;
}

void SDirItemRec::InitExtFib(const std::string& itemName, std::uint64_t rootPage, std::uint64_t pathBlobPage,
                             std::uint32_t contentFormat) {
  InitCommon(kDirItemExtFib, itemName);
  fib.InitExt(rootPage, pathBlobPage, contentFormat);
}

void SDirItemRec::InitIntFib(const std::string& itemName, std::uint64_t rootPage, std::uint64_t restoreInfoPage,
                             std::uint32_t contentFormat) {
  InitCommon(kDirItemIntFib, itemName);
  fib.InitInt(rootPage, restoreInfoPage, contentFormat);
}

void SDirItemRec::InitPatch(const std::string& itemName, std::uint64_t rootPage, std::uint64_t patchedFibLength) {
  InitCommon(kDirItemPatch, itemName);
  patch.Init(rootPage, patchedFibLength);
}

// Increments share the patch layout but have no patched FIB, so that length is 0. The cleared
// state word also means no backup is in progress.
void SDirItemRec::InitIncrement(const std::string& itemName, std::uint64_t rootPage) {
  InitCommon(kDirItemIncrement, itemName);
  patch.Init(rootPage, 0);
}

std::string SDirItemRec::GetName() const {
  // Checked before any name byte is read: a damaged length of 200 would otherwise read past the
  // 128-byte field.
  const std::uint32_t length = nameLength;
  if (length > kMaxDirItemName)
    throw exc::runtime_exc_t("Folder item is corrupted: The length of the 'name' field (%1) exceeds limit (%2).",
                             length, kMaxDirItemName);
  // The length is passed explicitly because a name of 128 bytes fills the field and has no
  // terminator.
  return std::string(name, length);
}

// The limit counts bytes, not characters. Bytes of a longer earlier name stay behind the new one;
// nameLength is what hides them, so the field must not be read as a C string.
void SDirItemRec::SetName(const std::string& itemName) {
  if (itemName.size() > kMaxDirItemName)
    throw exc::runtime_exc_t("The length of the field 'name' exceeds limit (%1). Field value: [%2].", kMaxDirItemName,
                             itemName);
  std::memcpy(name, itemName.data(), itemName.size());
  nameLength = static_cast<std::uint32_t>(itemName.size());
}

// The flags byte is at offset 3 of both SFibPart and SPatchPart, so one accessor serves FIBs,
// patches and increments. In a folder record that byte is part of itemsRootPage, so it must not be
// used there.
std::uint8_t& SDirItemRec::Flags() { return fib.flags; }
std::uint8_t SDirItemRec::Flags() const { return fib.flags; }

std::uint64_t SDirItemRec::GetVersionTablePage() const {
  if ((Flags() & kVersionTableFlag) == 0) return kNoPage;
  std::uint64_t page = 0;
  // The tail and SPatchPart::versionPage both start at offset 36, so this reads the page for
  // patches and increments too.
  std::memcpy(&page, fib.tail, sizeof(page));
  return page;
}

// Flag and page are set together, since the getter ignores the page without the flag. The eight
// bytes include tail[0], which holds the state in an external FIB.
void SDirItemRec::SetVersionTablePage(std::uint64_t page) {
  Flags() = static_cast<std::uint8_t>(Flags() | kVersionTableFlag);
  std::memcpy(fib.tail, &page, sizeof(page));
}

std::uint32_t SDirItemRec::GetContentFormat() const {
  // Drops the version table bit: flags 0x05 give format 1, while 0x06 gives 2 and is refused.
  const std::uint32_t format = Flags() & kContentFormatMask;
  if (format > 1)
    throw exc::runtime_exc_t("The format of backup storage is not supported by the current version of product.");
  return format;
}

void SDirItemRec::SetContentFormat(std::uint32_t format) {
  // Only the two format bits are replaced: 0x04 with format 1 becomes 0x05, and the version table
  // stays valid.
  Flags() = static_cast<std::uint8_t>((Flags() & ~kContentFormatMask) | FormatFlags(format));
}

void SDirItemRec::SetIncrementInProgress(bool inProgress) {
  const std::uint16_t word = patch.stateWord;
  // Only bit 0 changes: a word of 6 becomes 7 and then 6 again.
  patch.stateWord = static_cast<std::uint16_t>(inProgress ? (word | 1) : (word & ~1));
}

// Kind and name survive, so the item can still be identified. The property page is dropped for
// every kind, the rest by kind.
void SDirItemRec::ResetPageRefs() {
  propertiesPage = kNoPage;
  switch (kind) {
    case kDirItemFolder:
      folder.itemsRootPage = kNoPage;
      folder.itemsCount = 0;
      break;
    case kDirItemExtFib:
      fib.ResetExt();
      break;
    case kDirItemIntFib:
      fib.ResetInt();
      break;
    case kDirItemPatch:
      patch.Reset();
      break;
    default:
      // Increments and unknown kinds: their record classes reset their own parts.
      break;
  }
}

}  // namespace stglib::tstg
