// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_item_info.h"

namespace storeonce {

std::shared_ptr<CFsItemInfo> CFsItemInfo::Create(std::uint64_t recordValue, const std::wstring& path,
                                                 std::uint64_t size, std::uint64_t secondRecordValue,
                                                 std::uint64_t time1, std::uint64_t time2) {
  auto item = std::make_shared<CFsItemInfo>();
  item->recordValue = recordValue;
  item->path = path;
  item->size = size;
  item->secondRecordValue = secondRecordValue;
  item->time1 = time1;
  item->time2 = time2 == 0 ? time1 : time2;
  return item;
}

}  // namespace storeonce
