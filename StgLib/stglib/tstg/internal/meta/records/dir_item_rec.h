// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

// One folder item of a current-format storage, a fixed 192-byte record kept
// in a metadata vector and read and written in place (little-endian, packed):
//
//   0    u32 kind: 1 folder, 2 external FIB, 3 internal FIB, 4 patch, 5 increment
//   4    u32 name length, at most 128
//   8    128 name bytes, no terminator
//   136  u64 page of the property blob (0 and -1: none)
//   144  u32 zero
//   148  44 bytes by kind (SFolderPart, SFibPart, SPatchPart)
namespace stglib::tstg {

enum EDirItemType : std::uint32_t {
  kDirItemFolder = 1,
  kDirItemExtFib = 2,
  kDirItemIntFib = 3,
  kDirItemPatch = 4,
  kDirItemIncrement = 5,
};

inline constexpr std::uint32_t kMaxDirItemName = 128;
inline constexpr std::uint64_t kNoPage = ~std::uint64_t{0};

#pragma pack(push, 1)

struct SFolderPart {
  std::uint64_t itemsRootPage;
  std::uint64_t itemsCount;
  std::uint8_t unused[28];
};

// FIB, patch and increment flags byte: bits 0-1 the FIB content format (0 or
// 1), bit 2 the version table page is valid.
inline constexpr std::uint8_t kContentFormatMask = 0x03;
inline constexpr std::uint8_t kVersionTableFlag = 0x04;

// External and internal FIB.
struct SFibPart {
  std::uint16_t updateWord;  // non-zero while the FIB content is being updated
  std::uint8_t unused;
  std::uint8_t flags;
  std::uint64_t blocksRootPage;
  std::uint64_t blocksCount;
  std::uint64_t fibSize;
  // External FIB: blob of the path record; internal FIB: blob of the restore
  // information (-1: none).
  std::uint64_t blobPage;
  // External FIB: i8 state, 7 zero bytes; internal FIB: u64 version table page.
  std::uint8_t tail[8];

  void InitExt(std::uint64_t rootPage, std::uint64_t pathBlobPage, std::uint32_t contentFormat);
  void InitInt(std::uint64_t rootPage, std::uint64_t restoreInfoPage, std::uint32_t contentFormat);
  void ResetExt();
  void ResetInt();
};

// Patch and increment.
struct SPatchPart {
  std::uint16_t stateWord;  // increment: bit 0 while an incremental backup is written
  std::uint8_t zero;
  std::uint8_t flags;
  std::uint64_t blocksRootPage;
  std::uint64_t blocksCount;
  std::uint64_t fibLength;    // length of the patched FIB
  std::uint64_t totalSize;    // of the blocks
  std::uint64_t versionPage;  // valid only with kVersionTableFlag

  void Init(std::uint64_t rootPage, std::uint64_t patchedFibLength);
  void Reset();
};

struct SDirItemRec {
  std::uint32_t kind;
  std::uint32_t nameLength;
  char name[kMaxDirItemName];
  std::uint64_t propertiesPage;
  std::uint32_t zero;
  union {
    SFolderPart folder;
    SFibPart fib;
    SPatchPart patch;
  };

  void InitFolder(const std::string& itemName, std::uint64_t itemsRootPage);
  void InitExtFib(const std::string& itemName, std::uint64_t rootPage, std::uint64_t pathBlobPage,
                  std::uint32_t contentFormat);
  void InitIntFib(const std::string& itemName, std::uint64_t rootPage, std::uint64_t restoreInfoPage,
                  std::uint32_t contentFormat);
  void InitPatch(const std::string& itemName, std::uint64_t rootPage, std::uint64_t patchedFibLength);
  void InitIncrement(const std::string& itemName, std::uint64_t rootPage);

  // A stored length above 128 means the record is damaged.
  std::string GetName() const;
  // A name above 128 bytes is refused and nothing changes.
  void SetName(const std::string& itemName);

  std::uint32_t GetKind() const { return kind; }
  std::uint64_t GetPropertiesPage() const { return propertiesPage; }
  void SetPropertiesPage(std::uint64_t page) { propertiesPage = page; }

  // FIB, patch and increment records.
  std::uint64_t GetVersionTablePage() const;
  void SetVersionTablePage(std::uint64_t page);
  // 0 or 1; 2 and 3 are a format this program does not read.
  std::uint32_t GetContentFormat() const;
  void SetContentFormat(std::uint32_t format);

  // FIB records.
  bool IsUpdateInProgress() const { return fib.updateWord != 0; }
  void SetUpdateInProgress() { fib.updateWord = 1; }
  void ClearUpdateInProgress() { fib.updateWord = 0; }
  // Increment records.
  bool IsIncrementInProgress() const { return (patch.stateWord & 1) != 0; }
  void SetIncrementInProgress(bool inProgress);
  // External FIB records: 0 no replicated file, 1 creation started, 2 in use.
  std::int8_t GetExtFibState() const { return static_cast<std::int8_t>(fib.tail[0]); }
  void SetExtFibState(std::int8_t state) { fib.tail[0] = static_cast<std::uint8_t>(state); }

  // After the pages the record refers to were freed.
  void ResetPageRefs();

 private:
  void InitCommon(std::uint32_t itemKind, const std::string& itemName);
  std::uint8_t& Flags();
  std::uint8_t Flags() const;
};

#pragma pack(pop)

static_assert(sizeof(SFolderPart) == 44);
static_assert(sizeof(SFibPart) == 44);
static_assert(sizeof(SPatchPart) == 44);
static_assert(sizeof(SDirItemRec) == 192);

}  // namespace stglib::tstg
