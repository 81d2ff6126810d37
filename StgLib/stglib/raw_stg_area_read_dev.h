// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "io/area/area_read_dev.h"
#include "io/area/async_area_reader.h"

namespace stglib {

// An area source over the raw content of a storage that knows how many bytes it delivers.
class IRawStgAreaReadDev : public io::area::area_read_dev_t {
 public:
  virtual std::uint64_t GetDataSize() = 0;
};

// One that can also make an asynchronous reader of its own.
class IAsyncRawStgAreaReadDev : public IRawStgAreaReadDev, public io::area::IAsyncAreaReaderCreator {};

}  // namespace stglib
