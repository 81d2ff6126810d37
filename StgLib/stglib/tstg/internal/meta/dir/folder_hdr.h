// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace stglib::tstg {

class CDirItemAccessor;
class CMetaRoots;
struct SDirRootRef;

// Where a folder keeps its items vector (root page and item count) and what
// it knows of itself. Owned through shared pointers.
class IFolderHdr {
 public:
  virtual std::uint64_t GetItemsCount() = 0;
  virtual void SetItemsCount(std::uint64_t count) = 0;
  virtual std::uint64_t GetItemsRootPage() = 0;
  virtual std::string GetName() = 0;
  // The handle of the folder's own item record; empty for the root folder.
  virtual std::shared_ptr<CDirItemAccessor> GetItemAccessor() = 0;
  virtual ~IFolderHdr() = default;
};

// The root folder: count and root page live in the directory root
// reference of the metadata roots; no name, no item record.
class CRootFolderHdr final : public IFolderHdr {
 public:
  explicit CRootFolderHdr(std::shared_ptr<CMetaRoots> roots);

  std::uint64_t GetItemsCount() override;
  void SetItemsCount(std::uint64_t count) override;
  std::uint64_t GetItemsRootPage() override;
  std::string GetName() override { return std::string(); }
  std::shared_ptr<CDirItemAccessor> GetItemAccessor() override { return nullptr; }

 private:
  SDirRootRef* m_ref;
  std::shared_ptr<CMetaRoots> m_roots;
};

// A sub-folder: count (u64 at 156) and root page (u64 at 148) live in the
// folder's own item record in its parent.
class CSubFolderHdr final : public IFolderHdr {
 public:
  explicit CSubFolderHdr(std::shared_ptr<CDirItemAccessor> item) : m_item(std::move(item)) {}

  std::uint64_t GetItemsCount() override;
  void SetItemsCount(std::uint64_t count) override;
  std::uint64_t GetItemsRootPage() override;
  std::string GetName() override;
  std::shared_ptr<CDirItemAccessor> GetItemAccessor() override { return m_item; }

 private:
  std::shared_ptr<CDirItemAccessor> m_item;
};

}  // namespace stglib::tstg
