// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace io {

// Written bytes held apart from the device beneath, which is never written.
class IDiskWriteCache {
 public:
  virtual ~IDiskWriteCache() = default;
  // Whether every byte of [offset, offset + size) is held; true for size 0.
  virtual bool IsCached(std::uint64_t offset, std::uint64_t size) = 0;
  // Held bytes come from the cache; the others from the device beneath when
  // readThrough is set, else they are left as the buffer had them.
  virtual void Read(void* buffer, std::uint64_t offset, std::uint64_t size, bool readThrough) = 0;
  virtual void Write(const void* buffer, std::uint64_t offset, std::uint64_t size) = 0;
};

}  // namespace io
