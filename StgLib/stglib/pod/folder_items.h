// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include "StgLib/stglib/stg_item_info.h"
#include "core/io/binary_stream.h"

namespace stglib::pod {

// The "Items" listing a remote folder or storage answers: u64 count, then per item u32 kind,
// u32-counted name, u64 value. Appends to `items`; the items read before a failure stay. The
// count sizes nothing: a damaged one ends where the bytes do.
void ReadFolderItems(io::binary_stream_tt& stream, std::vector<tstg::SStgItemInfo>& items);
// The "Items" listing a remote storage answers: the same items after an i32 count, of which zero
// or a negative value means none.
void ReadStgItems(io::binary_stream_tt& stream, std::vector<tstg::SStgItemInfo>& items);

}  // namespace stglib::pod
