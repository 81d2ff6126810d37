// SPDX-License-Identifier: GPL-3.0-or-later
// FIB record options arrive in binary form from a storage service's peer (the record options of
// remote folder writes). Invariants: only program exceptions escape; a record that reads writes
// back to the bytes it was read from, up to the flags, which read any non-zero word as 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "StgLib/stglib/tstg/fib_record_options.h"
#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/util/singleton_manager.h"
#include "fuzz/support/stream_fuzz.h"

namespace {

std::string write(const stglib::tstg::SFibRecordOptions& options) {
  io::binary_stream_tt output = fuzzsupport::stream_over(nullptr, 0);
  options.Serialize(output);
  return fuzzsupport::written(output);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Reading applies the storage library context's compression override.
  util::CSingletonManager::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  io::binary_stream_tt input = fuzzsupport::stream_over(data, size);
  std::shared_ptr<stglib::tstg::SFibRecordOptions> options;
  try {
    options = stglib::tstg::SFibRecordOptions::Deserialize(input);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  const std::string written = write(*options);
  io::binary_stream_tt reread =
      fuzzsupport::stream_over(reinterpret_cast<const std::uint8_t*>(written.data()), written.size());
  const auto back = stglib::tstg::SFibRecordOptions::Deserialize(reread);
  if (write(*back) != written) std::abort();
  if (back->DelayLoad || back->InitialSize != options->InitialSize) std::abort();
  return 0;
}
