// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What a listing of a store hands the file-system back-end: one record per
// object, and the interface that lists page by page.
namespace storeonce {

class CFsItemInfo {
 public:
  // A second time of 0 takes the first one's place.
  static std::shared_ptr<CFsItemInfo> Create(std::uint64_t recordValue, const std::wstring& path, std::uint64_t size,
                                             std::uint64_t secondRecordValue, std::uint64_t time1,
                                             std::uint64_t time2);

  std::uint64_t recordValue = 0;
  // The full text form of the object's path.
  std::wstring path;
  std::uint64_t size = 0;
  std::uint64_t secondRecordValue = 0;
  // Windows file times (100 ns since 1601); 0 when the appliance gave none.
  std::uint64_t time1 = 0;
  std::uint64_t time2 = 0;
};

using fs_item_list_t = std::vector<std::shared_ptr<CFsItemInfo>>;

// Forward only: a new listing needs a new iterator. One thread at a time.
class IStoreOnceObjectIterator {
 public:
  virtual ~IStoreOnceObjectIterator() = default;
  // The first 64-bit word of the position carried from page to page.
  virtual std::uint64_t GetCursorValue() const = 0;
  // Appends up to count items.
  virtual void Next(std::uint32_t count, fs_item_list_t& items) = 0;
  // The appliance has no more objects to list.
  virtual bool IsEnd() const = 0;
  // Objects the appliance returned so far, those dropped included.
  virtual std::uint32_t GetReturnedCount() const = 0;
  // The most objects one listing call asks for.
  virtual std::uint32_t GetPageSize() const = 0;
};

}  // namespace storeonce
