// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/synthesized/storage/synthetic_data_cursor.h"
#include "core/io/mem_stream.h"

namespace stglib {
class CStgPath;
}

namespace stglib::shared {
class IStgFile;
}

namespace stglib::synthesized::storage {

class CFileEof;
class CVirtualFileEof;
class CSyntheticDataMeta;

// Appends synthetic data entries to the current 128 KiB page; a full page, or the current one
// at Flush, is written whole at the file EOF and its record appended to the synthetic data
// meta. Entries only go at or past the virtual size. One thread at a time.
class CSyntheticDataWriter {
 public:
  CSyntheticDataWriter(std::shared_ptr<shared::IStgFile> file, std::shared_ptr<CFileEof> fileEof,
                       std::shared_ptr<CVirtualFileEof> virtualEof, std::shared_ptr<CSyntheticDataMeta> meta);
  // Records that virtual range [virtualOffset, virtualOffset + size) is the source's bytes from
  // sourceOffset on.
  void Write(const CStgPath& source, std::uint64_t sourceOffset, std::uint64_t virtualOffset, std::uint64_t size);
  void Flush();
  std::uint32_t GetFileId(const CStgPath& source);
  void WriteEntry(const SSyntheticDataEntry& entry);

 private:
  void NextPage();
  void StorePage();

  std::shared_ptr<shared::IStgFile> m_file;
  std::shared_ptr<CFileEof> m_fileEof;
  std::shared_ptr<CVirtualFileEof> m_virtualEof;
  std::shared_ptr<CSyntheticDataMeta> m_meta;
  std::shared_ptr<io::mem_dev_tt<>> m_page;
  std::uint64_t m_entries = 0;
  std::uint64_t m_pageStart = 0;
};

}  // namespace stglib::synthesized::storage
