// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/dir_elem_meta_base.h"

#include <gtest/gtest.h>

#include <sstream>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir_locks_map.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/dir_item_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_blob.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_vec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/vec_hdrs.h"
#include "io/cnt/props_dictionary.h"
#include "tests/StgLib/tstg/internal/meta/pool_test_support.h"

namespace {

using namespace stglib::tstg;

// One folder holding one FIB item whose properties page starts at 0.
struct element_t {
  // The pool is declared ahead of the other members because members are initialized in declaration
  // order and the header and items are built from its allocator.
  pooltest::pool_t p{12};

  element_t()
      : header(std::make_shared<CTableVecHdr>(AllocMetaVecRoot<SDirItemRec>(*p.allocator, 12), 0)),
        items(CreateMetaVec<SDirItemRec>(header, p.allocator, 12)),
        locks(std::make_shared<CDirLocksMap>()) {
    SDirItemRec record{};
    record.InitIntFib("disk-0.vmdk", InvalidPageId, InvalidPageId, 1);
    // Zero is not InvalidPageId, yet it too has to read as "no properties", and the first
    // SetProperties must replace it with a real page number.
    record.SetPropertiesPage(0);
    items->PushBack(record);
    accessor = std::make_shared<CDirItemAccessor>(0, locks, items);
    base = std::make_shared<CDirElemMetaBase>(accessor, p.allocator);
  }
  // Reads the number from record 0 of the vector on each call, so a test sees what the accessor
  // has written back to the item.
  std::uint64_t properties_page() { return items->GetRecordRO(0)->GetPropertiesPage(); }

  std::shared_ptr<CTableVecHdr> header;
  std::shared_ptr<IMetaVec<SDirItemRec>> items;
  std::shared_ptr<CDirLocksMap> locks;
  std::shared_ptr<CDirItemAccessor> accessor;
  std::shared_ptr<CDirElemMetaBase> base;
};

TEST(DirElemMetaBaseTest, AFreshItemHasNoPropertiesAndDumpsNone) {
  element_t e;
  std::map<std::string, std::uint32_t> names;
  // GetProperties has to return a usable, empty dictionary here, since the result is dereferenced
  // without a null check.
  e.base->GetProperties()->GetNamesAndTypes(names);
  EXPECT_TRUE(names.empty());
  std::ostringstream out;
  e.base->DumpProperties(CDumpIndent(1), out);
  EXPECT_EQ(out.str(), "");
}

TEST(DirElemMetaBaseTest, SettingPropertiesMakesOneBlobWhoseRootStays) {
  element_t e;
  auto props = std::make_shared<cnt::CPropsDictionary>();
  props->SetInt("b", 7);
  props->SetBool("a", true);
  e.base->SetProperties(props);
  const std::uint64_t root = e.properties_page();
  EXPECT_NE(root, 0u);
  EXPECT_NE(root, InvalidPageId);
  // The third property changes the serialized content, but the item must keep the same root page,
  // so the blob is rewritten in place of being allocated anew.
  props->SetMbs("c", "text");
  e.base->SetProperties(props);
  EXPECT_EQ(e.properties_page(), root);
  const auto loaded = e.base->GetProperties();
  EXPECT_EQ(loaded->GetInt("b"), 7);
  EXPECT_TRUE(loaded->GetBool("a"));
  EXPECT_EQ(loaded->GetMbs("c"), "text");
  // The blob is read straight from the root page, bypassing GetProperties, and compared byte for
  // byte with the serialized dictionary.
  const auto stored = CMetaBlobRW(root, e.p.allocator).Read();
  EXPECT_EQ(*stored, *props->SerializeToBlob());
}

TEST(DirElemMetaBaseTest, DumpListsNamesInByteOrderInPaddedFields) {
  element_t e;
  auto props = std::make_shared<cnt::CPropsDictionary>();
  props->SetInt("b", 7);
  props->SetBool("a", true);
  props->SetUInt64("a-rather-long-name", 5);
  e.base->SetProperties(props);
  std::ostringstream out;
  e.base->DumpProperties(CDumpIndent(1), out);
  // Names are padded to 12 characters and types to 8. "a-rather-long-name" has 18, so it overruns
  // its field uncut and pushes its own columns right. "a" sorts before it as its prefix, whatever
  // the order of insertion.
  EXPECT_EQ(out.str(),
            "    Item properties:\n"
            "      a            : bool     : true\n"
            "      a-rather-long-name : uint64   : 5\n"
            "      b            : int      : 7\n");
}

TEST(DirElemMetaBaseTest, LargePropertiesSpanPagesAndFreeingReleasesThemAll) {
  element_t e;
  auto props = std::make_shared<cnt::CPropsDictionary>();
  props->SetMbs("big", std::string(10000, 'x'));
  e.base->SetProperties(props);
  const std::uint64_t root = e.properties_page();
  // The page list is taken before freeing, because afterwards the item no longer holds the root
  // needed to find the pages.
  const auto pages = CMetaBlobRW(root, e.p.allocator).GetPages();
  EXPECT_EQ(pages.size(), 3u);
  const std::uint64_t before = e.p.used_pages();
  // This static call needs just the record and the allocator. It must release the three pages and
  // also set the record's page to InvalidPageId, so that the item does not point at freed pages.
  CDirElemMetaBase::FreePropertiesPage(*e.accessor->GetItemRecRW(), e.p.allocator);
  EXPECT_EQ(e.properties_page(), InvalidPageId);
  EXPECT_EQ(e.p.used_pages(), before - 3);
  for (const std::uint64_t page : pages) EXPECT_TRUE(e.p.is_free(page));
}

}  // namespace
