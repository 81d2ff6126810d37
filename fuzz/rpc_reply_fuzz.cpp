// SPDX-License-Identifier: GPL-3.0-or-later
// One received RPC reply fragment, read as the NFS client reads it: the
// reply header, then the results of MNT and of a port mapper DUMP, then a
// walk of the reader's operations chosen by the bytes that follow the
// header. Invariants: every failure is a program exception, the reader never
// stands past its data, counted data never outgrows the fragment, and a MOUNT
// handle holds 1 to 64 bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/exc/exceptions.h"
#include "nfs/rpc/mount_client.h"
#include "nfs/rpc/port_mapper.h"
#include "nfs/rpc/rpc_message.h"
#include "nfs/rpc/xdr.h"

namespace {

void check(const CXDRReader& reader) {
  if (reader.GetPosition() > reader.GetData().size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> fragment(data, data + size);
  CXDRReader reader(fragment);
  try {
    nfs::ReadRpcReplyHeader(reader);
  } catch (const exc::exc_base_t&) {
    check(reader);
    return 0;
  }
  check(reader);
  const std::uint64_t results = reader.GetPosition();
  const std::vector<std::uint8_t> rest(fragment.begin() + static_cast<std::ptrdiff_t>(results), fragment.end());
  try {
    CXDRReader mnt(rest);
    const auto handle = nfs::ReadMnt3Result(mnt);
    if (handle.empty() || handle.size() > nfs::kMaxNfs3HandleSize) std::abort();
    check(mnt);
  } catch (const exc::exc_base_t&) {
  }
  try {
    CXDRReader dump(rest);
    const auto ports = nfs::ReadPortMapperDump(dump);
    if (ports->GetPorts().size() > rest.size() / 20) std::abort();
    check(dump);
  } catch (const exc::exc_base_t&) {
  }
  // Each unit's low two bits pick the next operation.
  CXDRReader walk(rest);
  for (int step = 0; step < 64; ++step) {
    try {
      const std::uint32_t choice = walk.UInt();
      switch (choice & 3) {
        case 0:
          walk.UInt();
          break;
        case 1:
          walk.UInt64();
          break;
        case 2: {
          std::vector<std::uint8_t> out;
          walk.VarLenData(out);
          if (out.size() > rest.size()) std::abort();
          break;
        }
        default: {
          std::array<std::uint8_t, 8> out{};
          walk.FixedLenData(out);
          break;
        }
      }
    } catch (const exc::exc_base_t&) {
      check(walk);
      break;
    }
    check(walk);
  }
  return 0;
}
