// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/dir_elem_meta_base.h"

#include <iomanip>
#include <map>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/dir_item_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_blob.h"
#include "core/exc/rethrow.h"
#include "io/cnt/props_dictionary.h"

namespace stglib::tstg {

namespace {

bool HasPropertiesBlob(std::uint64_t page) { return page != 0 && page != InvalidPageId; }

// Pads on the right, never cuts.
std::string PadPropertyField(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

CDirElemMetaBase::CDirElemMetaBase(std::shared_ptr<CDirItemAccessor> item, std::shared_ptr<CPagesAllocator> allocator)
    : m_allocator(std::move(allocator)), m_item(std::move(item)) {}

std::shared_ptr<cnt::CPropsDictionary> CDirElemMetaBase::GetProperties() {
  const auto record = m_item->GetItemRec();
  const std::uint64_t page = record->GetPropertiesPage();
  try {
    if (!HasPropertiesBlob(page)) return std::make_shared<cnt::CPropsDictionary>();
    CMetaBlobRW blob(page, m_allocator);
    return cnt::CPropsDictionary::Deserialize(blob.Read());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to load properties of '%1'.", record->GetName(), e);
  }
}

void CDirElemMetaBase::SetProperties(const std::shared_ptr<cnt::CPropsDictionary>& properties) {
  const auto record = m_item->GetItemRec();
  std::uint64_t page = record->GetPropertiesPage();
  try {
    if (!HasPropertiesBlob(page)) {
      const auto writable = m_item->GetItemRecRW();
      const std::uint64_t root = CMetaBlobRW::CreateBlob(m_allocator);
      CMetaBlobRW(root, m_allocator).Write(cnt::CPropsDictionary().SerializeToBlob());
      writable->SetPropertiesPage(root);
      page = root;
    }
    CMetaBlobRW(page, m_allocator).Write(properties->SerializeToBlob());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize properties of '%1'.", record->GetName(), e);
  }
}

void CDirElemMetaBase::FreePropertiesPage(SDirItemRec& record, const std::shared_ptr<CPagesAllocator>& allocator) {
  const std::uint64_t page = record.GetPropertiesPage();
  if (!HasPropertiesBlob(page)) return;
  CMetaBlobRW::FreeBlob(page, allocator);
  record.SetPropertiesPage(InvalidPageId);
}

void CDirElemMetaBase::DumpProperties(const CDumpIndent& indent, std::ostream& out) {
  if (!HasPropertiesBlob(m_item->GetItemRec()->GetPropertiesPage())) return;
  const auto properties = GetProperties();
  std::map<std::string, std::uint32_t> names;
  properties->GetNamesAndTypes(names);
  // The bag orders its names without letter case; the dump orders bytes.
  out << indent.GetText() << "Item properties:" << '\n';
  for (const auto& [name, type] : names)
    out << indent.GetText() << "  " << PadPropertyField(name, 12) << " : "
        << PadPropertyField(cnt::CPropsDictionary::GetTypeName(type), 8) << " : "
        << properties->GetValueText(type, name) << '\n';
}

}  // namespace stglib::tstg
