// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/com_exc.h"

#include <cstdio>

#include "core/util/buf_reader.h"
#include "core/util/buf_writer.h"

namespace exc {

// Turns a failed COM call into an exception whose first line comes from the HRESULT, and carries
// it through the binary form. The code is printed as unsigned, so -2147467259 reads 0x80004005.
// serialize and deserialize must keep the same order, base data before code.
std::string com_error_line(std::int32_t hresult) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08x", static_cast<unsigned>(hresult));
  const std::string text = com_error_text(hresult);
  return (text.empty() ? std::string() : text + " ") + "Error code: " + code;
}

com_exc_t::com_exc_t(const std::string& message, std::int32_t hresult)
    : com_exc_t(lines_t{}, com_error_line(hresult), message, hresult) {}

com_exc_t::com_exc_t(lines_t, const std::string& first, const std::string& message, std::int32_t hresult)
    : m_code(hresult) {
  add_line(first, false);
  add_line(message, false);
  // Comes after both lines are added, so the texts are built from the two.
  rebuild_texts();
}

com_exc_t::com_exc_t(CBufReader& reader) { com_exc_t::deserialize(reader); }

std::shared_ptr<exc_base_t> com_exc_t::clone() const { return std::make_shared<com_exc_t>(*this); }

// Throws a copy typed com_exc_t; a derived class needs its own override to keep its type.
void com_exc_t::rethrow() const { throw com_exc_t(*this); }

void com_exc_t::deserialize(CBufReader& reader) {
  *this = com_exc_t(empty_t{});
  exc_base_t::deserialize(reader);
  m_code = reader.ReadInt32();
}

void com_exc_t::serialize(cnt::CBufWriter& writer) const {
  exc_base_t::serialize(writer);
  writer.WriteInt32(m_code);
}

}  // namespace exc
