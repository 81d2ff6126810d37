// SPDX-License-Identifier: GPL-3.0-or-later
// Reads an argument container of the remote-object protocol from arbitrary bytes, as a peer
// would send it. Every failure must be a program exception (no crash, no huge allocation); a
// container that reads must write back bytes that read to the same container, and every getter
// on it must either answer or refuse cleanly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "StgLib/stglib/pod/args_container.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;
using stglib::pod::protocol::CArgsContainer;
using stglib::pod::protocol::CFastBuffer;
using stglib::pod::protocol::CFastBufferStream;

std::string written(const CArgsContainer& args) {
  CFastBufferStream out;
  args.Serialize(out);
  const auto buffer = out.GetBuffer();
  return std::string(buffer->GetData(), buffer->GetSize());
}

void read_every_value(const CArgsContainer& args) {
  for (const auto& entry : args.GetArgs()) {
    // A plain reference: clang 14 cannot capture a structured binding in a lambda.
    const auto& name = entry.first;
    const auto attempt = [](auto&& get) {
      try {
        get();
      } catch (const exc::exc_base_t&) {
      }
    };
    attempt([&] { args.GetArgBool(name); });
    attempt([&] { args.GetArgUInt16(name); });
    attempt([&] { args.GetArgInt32(name); });
    attempt([&] { args.GetArgUInt32(name); });
    attempt([&] { args.GetArgUInt64(name); });
    attempt([&] { args.GetArgString(name); });
    attempt([&] { args.GetArgGuid(name); });
    attempt([&] { args.GetBlob(name); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto buffer = std::make_shared<CFastBuffer>(size);
  if (size != 0) std::memcpy(buffer->GetData(), data, size);
  CFastBufferStream in(buffer);
  CArgsContainer args;
  try {
    args.Deserialize(in);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  read_every_value(args);
  const std::string once = written(args);
  auto again = std::make_shared<CFastBuffer>(once.size());
  std::memcpy(again->GetData(), once.data(), once.size());
  CFastBufferStream reread(again);
  CArgsContainer back;
  back.Deserialize(reread);
  check(written(back) == once);
  return 0;
}
