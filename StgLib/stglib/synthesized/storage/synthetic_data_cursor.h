// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "StgLib/stglib/synthesized/storage/area_cursor.h"
#include "StgLib/stglib/synthesized/storage/runtime_metadata.h"
#include "core/io/array.h"
#include "core/io/mem_stream.h"

namespace stglib::shared {
class IStgFile;
}

namespace stglib::synthesized::storage {

// A synthetic data page: 131072 bytes holding its record's entries count of entries from byte 0,
// zeros behind them; its CRC-32 covers the whole page.
inline constexpr std::uint64_t kSyntheticPageSize = 0x20000;

// No padding in its natural layout. Virtual range [virtualOffset, virtualOffset + length) is the external file's bytes
// from sourceOffset on.
struct SSyntheticDataEntry {
  std::uint64_t virtualOffset;
  std::uint64_t length;
  std::uint32_t fileId;
  std::uint32_t reserved;
  std::uint64_t sourceOffset;
};
static_assert(sizeof(SSyntheticDataEntry) == 32 && offsetof(SSyntheticDataEntry, fileId) == 16 &&
              offsetof(SSyntheticDataEntry, sourceOffset) == 24);
inline constexpr std::uint64_t kMaxPageEntries = kSyntheticPageSize / sizeof(SSyntheticDataEntry);

// The entries of one loaded page.
class CSyntheticDataPageCursor {
 public:
  CSyntheticDataPageCursor(std::uint64_t fileOffset, std::shared_ptr<cnt::array_t<char>> page,
                           std::uint64_t entriesCount);
  // Back on the first entry.
  void Reset();
  // False when the page has no further entry.
  bool MoveNext();
  const SSyntheticDataEntry& GetEntry() const { return m_entry; }

 private:
  void ReadEntry();

  std::uint64_t m_fileOffset;
  io::mem_dev_tt<> m_device;
  SSyntheticDataEntry m_entry{};
  std::uint64_t m_entriesCount;
  std::uint64_t m_unread = 0;
};

// Reads and checks pages of the storage file.
class CSyntheticPagesLoader {
 public:
  explicit CSyntheticPagesLoader(std::shared_ptr<shared::IStgFile> file) : m_file(std::move(file)) {}
  // On the page's first entry.
  std::shared_ptr<CSyntheticDataPageCursor> LoadPage(const SSyntheticPageRecord& record) const;
  // How many pages were read from the file.
  std::uint64_t GetLoadsCount() const { return m_loads; }

 private:
  std::shared_ptr<shared::IStgFile> m_file;
  mutable std::uint64_t m_loads = 0;
};

// Every entry of every page, page after page, one page in memory at a time.
class CSyntheticDataCursor : public IAreaCursor {
 public:
  CSyntheticDataCursor(std::shared_ptr<const CSyntheticDataMeta> meta, std::shared_ptr<CSyntheticPagesLoader> loader);
  bool IsEnd() const override;
  void MoveNext() override;
  std::uint64_t GetAreaStart() const override;
  std::uint64_t GetAreaEnd() const override;
  std::uint64_t GetSourceOffset(std::uint64_t v) const override;
  std::uint32_t GetFileId() const;

 private:
  std::shared_ptr<const CSyntheticDataMeta> m_meta;
  std::shared_ptr<CSyntheticPagesLoader> m_loader;
  // Next page record to load.
  std::size_t m_next = 0;
  std::shared_ptr<CSyntheticDataPageCursor> m_page;
};

// Finds the entry that starts at a virtual offset; keeps the last page it loaded.
class CSyntheticDataRandAccessCursor {
 public:
  CSyntheticDataRandAccessCursor(std::shared_ptr<const CSyntheticDataMeta> meta,
                                 std::shared_ptr<CSyntheticPagesLoader> loader);
  // Whether an entry starts exactly at offset and is at least size bytes long; the cursor is
  // left on it.
  bool Seek(std::uint64_t offset, std::uint64_t size);
  std::uint64_t GetSourceOffset(std::uint64_t v) const;
  std::uint32_t GetFileId() const;

 private:
  bool SearchPage(std::uint64_t offset, std::uint64_t size);

  std::shared_ptr<const CSyntheticDataMeta> m_meta;
  std::shared_ptr<CSyntheticPagesLoader> m_loader;
  std::shared_ptr<CSyntheticDataPageCursor> m_page;
  std::size_t m_record = 0;
};

}  // namespace stglib::synthesized::storage
