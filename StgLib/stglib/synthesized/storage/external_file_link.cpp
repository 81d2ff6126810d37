// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/synthesized/storage/external_file_link.h"

#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/io/bounded_read.h"
#include "core/util/checked_cast.h"

namespace stglib::synthesized::storage {

// Turns an external file link into its length-prefixed record and back, both directions using the
// same field order and host byte order; id 3 with path "ab" takes 4 + 4 + 2 = 10 bytes.
void SExternalFileLink::Serialize(const SExternalFileLink& link, io::IWriteOnlyDev& device) {
  try {
    io::write_exact(device, &link.id, 4);
    // The size is narrowed before the length is written, as the field has only 32 bits.
    const auto length = util::checked_cast<std::uint32_t>(link.path.size());
    io::write_exact(device, &length, 4);
    if (length != 0) io::write_exact(device, link.path.data(), length);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize external file [%1] record. File id: [%2].", link.path, link.id, e);
  }
}

SExternalFileLink SExternalFileLink::Unserialize(io::IReadOnlyDev& device) {
  try {
    SExternalFileLink link;
    io::read_exact(device, &link.id, 4);
    std::uint32_t length = 0;
    io::read_exact(device, &length, 4);
    // The length comes from the stream, so the path is read through the bounded helper.
    io::read_bounded(device, length, link.path, &io::throw_short_string_read);
    return link;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to unserialize external file record.", e);
  }
}

}  // namespace stglib::synthesized::storage
