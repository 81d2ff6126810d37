// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "StgLib/stglib/tstg/internal/meta/banks/meta_page.h"
#include "core/io/array.h"

// A meta blob: a byte string kept in a chain of metadata pages; its owner
// keeps the root page index (-1: no blob). Every page (little-endian):
//
//   0   u64   next page of the chain, -1 in the last
//   8   u32   blob size in bytes (root page only; not written elsewhere)
//   12  4084  data
//
// Byte k lies in chain page k / 4084 at offset 12 + k % 4084; a blob of n
// bytes takes ceil(n / 4084) pages, at least the root.
namespace stglib::tstg {

class CPagesAllocator;

inline constexpr std::uint64_t kBlobNextOffset = 0;
inline constexpr std::uint64_t kBlobSizeOffset = 8;
inline constexpr std::uint64_t kBlobDataOffset = 12;
inline constexpr std::uint64_t kBlobDataPerPage = 4084;

// Writes refuse a blob of kMetaBlobWritePageLimit - 1 pages or more (the
// builds differ). Both builds open chains shorter than the larger limit, so
// a storage either build wrote opens in the other.
#if defined(_WIN32)
inline constexpr std::uint64_t kMetaBlobWritePageLimit = 524288;
#else
inline constexpr std::uint64_t kMetaBlobWritePageLimit = 8000;
#endif
inline constexpr std::uint64_t kMetaBlobReadPageLimit = 524288;

// The page operations a blob uses; a pages allocator in the product.
class IMetaBlobPages {
 public:
  virtual ~IMetaBlobPages() = default;
  virtual page_ro_ptr_t OpenPageRO(std::uint64_t pageId) = 0;
  virtual page_rw_ptr_t OpenPageRW(std::uint64_t pageId) = 0;
  virtual std::uint64_t AllocPage() = 0;
  virtual void FreePage(std::uint64_t pageId) = 0;
};

std::shared_ptr<IMetaBlobPages> MakeBlobPages(std::shared_ptr<CPagesAllocator> allocator);

// Reads, rewrites and frees one blob. Short-lived: made for one read or
// one write; callers serialise access to a blob.
class CMetaBlobRW {
 public:
  using data_t = cnt::array_t<char>;
  using data_ptr_t = std::shared_ptr<data_t>;

  // "Meta-blob is not initialized." for -1; walks the chain, refusing a loop
  // at its first repeated page.
  CMetaBlobRW(std::uint64_t rootPage, std::shared_ptr<CPagesAllocator> allocator);
  CMetaBlobRW(std::uint64_t rootPage, std::shared_ptr<IMetaBlobPages> pages);

  // A root page holding an empty blob; the caller records its index.
  static std::uint64_t CreateBlob(const std::shared_ptr<CPagesAllocator>& allocator);
  static std::uint64_t CreateBlob(IMetaBlobPages& pages);
  // Every page of the chain; -1 does nothing.
  static void FreeBlob(std::uint64_t rootPage, const std::shared_ptr<CPagesAllocator>& allocator);
  static void FreeBlob(std::uint64_t rootPage, IMetaBlobPages& pages);

  data_ptr_t Read();
  // The chain grows or shrinks to fit; the root stays; the size is written last.
  void Write(const data_ptr_t& data);
  void Write(const void* data, std::uint64_t size);
  // Resizes the chain to the page count of size bytes.
  void AllocPage4Write(std::uint64_t size);

  const std::vector<std::uint64_t>& GetPages() const { return m_pages; }
  static std::uint64_t PagesFor(std::uint64_t size);

 private:
  static std::vector<std::uint64_t> WalkChain(std::uint64_t rootPage, IMetaBlobPages& pages);

  std::shared_ptr<IMetaBlobPages> m_allocator;
  std::vector<std::uint64_t> m_pages;
};

}  // namespace stglib::tstg
