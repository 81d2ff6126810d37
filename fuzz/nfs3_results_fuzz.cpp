// SPDX-License-Identifier: GPL-3.0-or-later
// The results of one NFS version 3 reply, read by every decoder of the
// client in turn (the first byte picks where the body starts, so a result
// may begin anywhere), and the directory entry list alone. Invariants:
// every failure is a program exception, the reader never stands past its
// data, no decoded field outgrows the body (handles, names, READ data, the
// entry count), and the accessors either agree with the record or throw.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/exc/exceptions.h"
#include "nfs/v3/nfs3_records.h"
#include "nfs/rpc/xdr.h"

namespace {

// The smallest entryplus3 on the wire: value-follows, fileid, an empty
// name, cookie, and the two absent options.
constexpr std::size_t kSmallestEntry = 4 + 8 + 4 + 8 + 4 + 4;

void Check(const CXDRReader& reader) {
  if (reader.GetPosition() > reader.GetData().size()) std::abort();
}

template <class R, class D>
void Decode(const std::vector<std::uint8_t>& body, D decode) {
  CXDRReader reader(body);
  R record;
  try {
    decode(record, reader);
  } catch (const exc::exc_base_t&) {
  }
  Check(reader);
}

void CheckEntries(const std::vector<nfs::entryplus3>& entries, std::size_t bodySize) {
  if (entries.size() > bodySize / kSmallestEntry) std::abort();
  for (const auto& entry : entries) {
    if (entry.name.size() > bodySize || entry.handle.size() > bodySize) std::abort();
    try {
      entry.GetHandle();
      if (!entry.handle_follows) std::abort();
    } catch (const exc::exc_base_t&) {
      if (entry.handle_follows) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t skip = std::min<std::size_t>(data[0] % 8, size - 1);
  const std::vector<std::uint8_t> body(data + 1 + skip, data + size);

  Decode<nfs::GETATTR3res>(body, [](auto& r, auto& in) { nfs::Deserialize(r, in); });
  Decode<nfs::SETATTR3res>(body, [](auto& r, auto& in) { nfs::Deserialize(r, in); });
  Decode<nfs::ACCESS3res>(body, [](auto& r, auto& in) { nfs::Deserialize(r, in); });
  Decode<nfs::WRITE3res>(body, [](auto& r, auto& in) { nfs::Deserialize(r, in); });
  Decode<nfs::MKDIR3res>(body, [](auto& r, auto& in) { nfs::DeserializeMkDirRes(r, in); });
  Decode<nfs::REMOVE3res>(body, [](auto& r, auto& in) { nfs::Deserialize(r, in); });
  Decode<nfs::RMDIR3res>(body, [](auto& r, auto& in) { nfs::DeserializeRmDirRes(r, in); });
  Decode<nfs::RENAME3res>(body, [](auto& r, auto& in) { nfs::Deserialize(r, in); });
  Decode<nfs::FSSTAT3res>(body, [](auto& r, auto& in) { nfs::Deserialize(r, in); });
  Decode<nfs::FSINFO3res>(body, [](auto& r, auto& in) { nfs::Deserialize(r, in); });
  Decode<nfs::COMMIT3res>(body, [](auto& r, auto& in) { nfs::Deserialize(r, in); });

  {
    CXDRReader reader(body);
    nfs::LOOKUP3res lookup;
    try {
      nfs::Deserialize(lookup, reader);
      if (lookup.object.size() > body.size()) std::abort();
      if (lookup.Exists() && lookup.GetHandle() != lookup.object) std::abort();
    } catch (const exc::exc_base_t&) {
    }
    Check(reader);
  }
  {
    CXDRReader reader(body);
    nfs::CREATE3res create;
    try {
      nfs::Deserialize(create, reader);
      if (create.GetHandle().size() > body.size()) std::abort();
    } catch (const exc::exc_base_t&) {
    }
    Check(reader);
  }
  {
    CXDRReader reader(body);
    nfs::READ3res read;
    try {
      nfs::Deserialize(read, reader);
      if (read.data.size() > body.size()) std::abort();
      std::vector<std::uint8_t> buffer(read.data.size());
      read.GetData(static_cast<std::uint32_t>(buffer.size()), buffer.data());
      if (buffer != read.data) std::abort();
      // Any other count is refused before a byte is copied.
      read.GetData(read.GetCount() == buffer.size() ? read.GetCount() + 1 : read.GetCount(), buffer.data());
      std::abort();
    } catch (const exc::exc_base_t&) {
    }
    Check(reader);
  }
  {
    CXDRReader reader(body);
    nfs::READDIRPLUS3res listing;
    try {
      nfs::Deserialize(listing, reader);
    } catch (const exc::exc_base_t&) {
    }
    Check(reader);
    CheckEntries(listing.entries, body.size());
  }
  {
    CXDRReader reader(body);
    std::vector<nfs::entryplus3> entries;
    try {
      nfs::Deserialize(entries, reader);
    } catch (const exc::exc_base_t&) {
    }
    Check(reader);
    CheckEntries(entries, body.size());
  }
  return 0;
}
