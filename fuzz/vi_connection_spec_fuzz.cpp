// SPDX-License-Identifier: GPL-3.0-or-later
// What the receiving end of a VI connection specification reads in clear,
// and the public-key message its sending end reads, from one input: the
// clear part first, the rest as the key message. Invariants: every failure
// is a program exception, no text exceeds its bound, and nothing reads past
// the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "vsphere/vim/secured_channel.h"
#include "vsphere/vim/vi_connection_spec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto buffer = std::make_shared<cnt::array_t<char>>(reinterpret_cast<const char*>(data),
                                                     reinterpret_cast<const char*>(data) + size);
  auto device = std::make_shared<io::mem_dev_tt<>>(buffer);
  try {
    const kolvavi::vi_spec_clear_part_t clear = kolvavi::read_vi_spec_clear_part(device);
    if (clear.connectionId.size() > kolvavi::kViSpecMaxText || clear.host.size() > kolvavi::kViSpecMaxText ||
        clear.thumbprint.size() > kolvavi::kViSpecMaxText)
      std::abort();
  } catch (const exc::exc_base_t&) {
  }
  try {
    kolvavi::secured_channel_writer_t writer(device);
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
