// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <vector>

namespace cnt {

// The growable byte array that blobs travel in, held by shared pointers.
// It behaves exactly as a standard vector: new elements are zero and a
// full array grows to size + max(size, elements added). With a wiping
// allocator (key material) every block given up on growth or destruction
// goes through that allocator's deallocate, whole capacity included.
template <class T, class Alloc = std::allocator<T>>
using array_t = std::vector<T, Alloc>;

}  // namespace cnt
