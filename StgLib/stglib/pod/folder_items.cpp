// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/pod/folder_items.h"

namespace stglib::pod {

namespace {

// Decodes item listings into the caller's vector through one shared loop, the two entry points
// differing only in how they read the count.
void ReadItems(io::binary_stream_tt& stream, std::uint64_t count, std::vector<tstg::SStgItemInfo>& items) {
  for (std::uint64_t i = 0; i < count; ++i) {
    tstg::SStgItemInfo item;
    std::uint32_t kind = 0;
    stream.ReadValue(kind);
    item.kind = static_cast<std::int32_t>(kind);
    stream.ReadString(item.name);
    stream.ReadValue(item.size);
    // Appended only after all fields are read, so a failure leaves no half-filled item.
    items.push_back(std::move(item));
  }
}

}  // namespace

void ReadFolderItems(io::binary_stream_tt& stream, std::vector<tstg::SStgItemInfo>& items) {
  ReadItems(stream, stream.ReadValue<std::uint64_t>(), items);
}

void ReadStgItems(io::binary_stream_tt& stream, std::vector<tstg::SStgItemInfo>& items) {
  const auto count = stream.ReadValue<std::int32_t>();
  // The sign is tested before widening: -1 would become 18446744073709551615 rounds.
  if (count > 0) ReadItems(stream, static_cast<std::uint64_t>(count), items);
}

}  // namespace stglib::pod
