// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/page_stack.h"

// Metadata vectors: arrays of fixed-size records in 4096-byte metadata
// pages. The user keeps the root page id and the record count in a header
// of its own; pages come from a pages allocator. Two on-disk forms, chosen
// by the storage format version:
//
// Chained pages (every version but 12 and 0x10008), P = 4088 / size:
//   0            u64 id of the next page, InvalidPageId on the last
//   8 + k x size record slot k (0 .. P - 1)
// The root page is the first data page; the chain always has it, and holds
// max(1, ceil(count / P)) pages after every erasure.
//
// Page tables (12 and 0x10008), P = 4096 / size: data pages hold records
// from byte 0 and are reached through a CPageStack whose root table page is
// the vector's root; ceil(count / P) data pages.
//
// Record i lies in data page i / P, slot i mod P. Slots at or beyond the
// count and the bytes after the last slot are never read or written.
namespace stglib::tstg {

class CPagesAllocator;

// Where a vector's owner keeps its root page id and record count. Owned
// through shared pointers made with the concrete type.
class IMetaVecHdr {
 public:
  virtual std::uint64_t GetRootPage() = 0;
  virtual std::uint64_t GetSize() = 0;
  virtual void SetSize(std::uint64_t size) = 0;

 protected:
  ~IMetaVecHdr() = default;
};

// The header of a FIB's block container, which also names its content format.
class IFibMetaHdr : public IMetaVecHdr {
 public:
  virtual std::uint32_t GetContentFormat() = 0;

 protected:
  ~IFibMetaHdr() = default;
};

// Records are copied in and out whole; record views share their page (see
// page_ro_ptr_t). Not safe for concurrent use.
template <class T>
class IMetaVec {
 public:
  virtual ~IMetaVec() = default;
  // Frees every page but the root; the count becomes 0.
  virtual void Clear() = 0;
  virtual std::uint64_t GetRootPage() = 0;
  // The index of the new record.
  virtual std::uint64_t PushBack(const T& record) = 0;
  // Moves every later record down one place; an index at or beyond the count does nothing.
  virtual void Erase(std::uint64_t index) = 0;
  virtual std::uint64_t GetSize() = 0;
  virtual std::shared_ptr<const T> GetRecordRO(std::uint64_t index) = 0;
  // The page is recorded as changed; writes through the view change the record in place.
  virtual std::shared_ptr<T> GetRecordRW(std::uint64_t index) = 0;
};

// Chained-page form.
template <class T>
class CMetaVec : public IMetaVec<T> {
 public:
  static constexpr std::uint64_t kRecordsPerPage = (4096 - 8) / sizeof(T);
  // A chain that does not end within this many pages is damaged.
  static constexpr std::uint64_t kMaxPages = 520000;

  // Reads the whole chain; "Metavector is not initialized: there is no data pages."
  CMetaVec(std::shared_ptr<IMetaVecHdr> header, std::shared_ptr<CPagesAllocator> allocator);

  void Clear() override;
  std::uint64_t GetRootPage() override;
  std::uint64_t PushBack(const T& record) override;
  void Erase(std::uint64_t index) override;
  std::uint64_t GetSize() override;
  std::shared_ptr<const T> GetRecordRO(std::uint64_t index) override;
  std::shared_ptr<T> GetRecordRW(std::uint64_t index) override;

  const std::vector<std::uint64_t>& GetPageIds() const { return m_pages; }
  // The chain from root, root first; "Number of pages in meta vector exceeds
  // limit (%1) or vector is corrupted." for one that does not end in time,
  // "Meta vector is corrupted: its page chain returns to page [%1]." for a
  // loop.
  static std::vector<std::uint64_t> LoadChain(std::uint64_t rootPageId, CPagesAllocator& allocator);

 private:
  std::uint64_t Locate(std::uint64_t index, std::uint64_t& offset);
  std::uint64_t AppendPage();

  std::vector<std::uint64_t> m_pages;
  std::shared_ptr<IMetaVecHdr> m_header;
  std::shared_ptr<CPagesAllocator> m_allocator;
};

// Page-table form.
template <class T>
class CMetaVec2 : public IMetaVec<T> {
 public:
  static constexpr std::uint64_t kRecordsPerPage = 4096 / sizeof(T);

  CMetaVec2(std::shared_ptr<IMetaVecHdr> header, std::shared_ptr<CPagesAllocator> allocator);

  void Clear() override;
  std::uint64_t GetRootPage() override;
  std::uint64_t PushBack(const T& record) override;
  void Erase(std::uint64_t index) override;
  std::uint64_t GetSize() override;
  std::shared_ptr<const T> GetRecordRO(std::uint64_t index) override;
  std::shared_ptr<T> GetRecordRW(std::uint64_t index) override;

  const CPageStack& GetPageStack() const { return m_pageStack; }

 private:
  void CheckIndex(std::uint64_t index);

  CPageStack m_pageStack;
  std::shared_ptr<IMetaVecHdr> m_header;
  std::shared_ptr<CPagesAllocator> m_allocator;
};

// The page-table form, used where the version's row says so.
bool IsPageTableVecVersion(shared::stg_version_t formatVersion);

// Opens an existing vector (also an empty one whose root was created).
template <class T>
std::shared_ptr<IMetaVec<T>> CreateMetaVec(const std::shared_ptr<IMetaVecHdr>& header,
                                           const std::shared_ptr<CPagesAllocator>& allocator,
                                           shared::stg_version_t formatVersion);
// The root page of a new empty vector; the user stores it with count 0.
template <class T>
std::uint64_t AllocMetaVecRoot(CPagesAllocator& allocator, shared::stg_version_t formatVersion);
// Frees every page of a vector that is not open; InvalidPageId frees nothing.
template <class T>
void FreeMetaVec(std::uint64_t rootPageId, CPagesAllocator& allocator, shared::stg_version_t formatVersion);

}  // namespace stglib::tstg
