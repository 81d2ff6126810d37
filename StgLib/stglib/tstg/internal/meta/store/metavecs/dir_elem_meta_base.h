// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <ostream>

namespace cnt {
class CPropsDictionary;
}

namespace stglib::tstg {

class CDirItemAccessor;
class CDumpIndent;
class CPagesAllocator;
struct SDirItemRec;

// What every directory element record shares: the element's item accessor,
// the directory's pages allocator and the element's properties, a property
// bag serialised into a meta blob whose root the item record names (0 and
// -1: none). One thread at a time.
class CDirElemMetaBase {
 public:
  CDirElemMetaBase(std::shared_ptr<CDirItemAccessor> item, std::shared_ptr<CPagesAllocator> allocator);

  // An empty bag when the element has none.
  std::shared_ptr<cnt::CPropsDictionary> GetProperties();
  // The blob is made on the first call; later calls keep its root.
  void SetProperties(const std::shared_ptr<cnt::CPropsDictionary>& properties);
  // Frees the blob and records -1; nothing for an element without one.
  static void FreePropertiesPage(SDirItemRec& record, const std::shared_ptr<CPagesAllocator>& allocator);
  // "Item properties:", then one line per property in ascending byte order of the names.
  void DumpProperties(const CDumpIndent& indent, std::ostream& out);

  const std::shared_ptr<CDirItemAccessor>& GetItemAccessor() const { return m_item; }
  const std::shared_ptr<CPagesAllocator>& GetPagesAllocator() const { return m_allocator; }

 private:
  std::shared_ptr<CPagesAllocator> m_allocator;
  std::shared_ptr<CDirItemAccessor> m_item;
};

}  // namespace stglib::tstg
