// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "StgLib/stglib/recorder/fib_recorder.h"
#include "StgLib/stglib/synthesized/synthetic_write_buffers.h"

namespace backup {

// A FIB recorder whose Write cuts a raw area into areas by its write buffers, made for the block
// size of what it writes, and hands each to ProcessArea in offset order; a failure stops at the
// failing area.
class CSplittingFibRecorder : public IFibRecorder {
 public:
  void Write(const io::area::area_t& area) final;

 protected:
  explicit CSplittingFibRecorder(std::uint64_t blockSize) : m_splitter(blockSize) {}

 private:
  stglib::synthesized::CSyntheticWriteBuffers m_splitter;
};

}  // namespace backup
