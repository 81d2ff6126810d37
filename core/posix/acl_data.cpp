// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/acl_data.h"

#include <cstring>

#include "core/exc/rethrow.h"
#include "core/io/counted_io.h"

namespace linuxacl {
namespace {

// Four characters without a NUL, so sizeof is 4, the byte count both directions use.
constexpr char kMagic[4] = {'a', 'c', 'l', 'd'};

void WriteText(io::io_dev_t& stream, const acl_text_t& text) {
  // The flag keeps absent and empty apart: an absent text is a lone 0, an empty one a 1 followed
  // by a zero count.
  io::write_u32(stream, text ? 1 : 0);
  if (text) io::write_counted(stream, text->data(), text->size());
}

acl_text_t ReadText(io::io_dev_t& stream) {
  if (io::read_u32(stream) == 0) return std::nullopt;
  std::string text;
  io::read_counted(stream, text);
  return text;
}

}  // namespace

void SAclData::Serialize(io::io_dev_t& stream) const {
  try {
    io::write_exact(stream, kMagic, sizeof(kMagic));
    WriteText(stream, access);
    WriteText(stream, defaults);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize ACL data into stream.", e);
  }
}

SAclData SAclData::DeSerialize(io::io_dev_t& stream) {
  try {
    char magic[sizeof(kMagic)] = {};
    io::read_exact(stream, magic, sizeof(magic));
    // Checked before any flag or count is read, so a foreign block is not parsed as texts. The
    // throw is inside the try and so gains the trace line too.
    if (std::memcmp(magic, kMagic, sizeof(kMagic)) != 0) throw exc::runtime_exc_t("Invalid ACL data.");
    SAclData data;
    // Nothing in the block says which list is which; the order must match Serialize.
    data.access = ReadText(stream);
    data.defaults = ReadText(stream);
    return data;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to unserialize ACL data into stream.", e);
  }
}

}  // namespace linuxacl
