#include "StgLib/stglib/pod/folder_items.h"

namespace stglib::pod {

void ReadFolderItems(io::binary_stream_tt& stream, std::vector<tstg::SStgItemInfo>& items) {
  std::uint64_t count = 0;
  stream.ReadValue(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    tstg::SStgItemInfo item;
    std::uint32_t kind = 0;
    stream.ReadValue(kind);
    item.kind = static_cast<std::int32_t>(kind);
    stream.ReadString(item.name);
    stream.ReadValue(item.size);
    items.push_back(std::move(item));
  }
}

}  // namespace stglib::pod
