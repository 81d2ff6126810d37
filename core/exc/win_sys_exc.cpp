// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/win_sys_exc.h"

#include "core/util/buf_reader.h"
#include "core/util/buf_writer.h"

namespace exc {

win_sys_exc_t::win_sys_exc_t(std::int32_t code) : m_code(code) { add_lines(nullptr); }

win_sys_exc_t::win_sys_exc_t(const std::string& message, std::int32_t code) : m_code(code) { add_lines(&message); }

win_sys_exc_t::win_sys_exc_t(const std::string& format, const std::string& a1, std::int32_t code) : m_code(code) {
  const std::string message = util::str_format_numbered(format, a1);
  add_lines(&message);
}

win_sys_exc_t::win_sys_exc_t(const std::string& format, const std::string& a1, const std::string& a2,
                             std::int32_t code)
    : m_code(code) {
  const std::string message = util::str_format_numbered(format, a1, a2);
  add_lines(&message);
}

win_sys_exc_t::win_sys_exc_t(const std::string& format, const std::string& a1, const std::string& a2,
                             const std::string& a3, std::int32_t code)
    : m_code(code) {
  const std::string message = util::str_format_numbered(format, a1, a2, a3);
  add_lines(&message);
}

win_sys_exc_t::win_sys_exc_t(const std::string& format, const std::string& a1, const std::string& a2,
                             const std::string& a3, const std::string& a4, const std::string& a5, std::int32_t code)
    : m_code(code) {
  const std::string message = util::str_format_numbered(format, a1, a2, a3, a4, a5);
  add_lines(&message);
}

win_sys_exc_t::win_sys_exc_t(CBufReader& reader) { win_sys_exc_t::deserialize(reader); }

void win_sys_exc_t::add_lines(const std::string* message) {
  add_line(win_error_text(m_code), false);
  if (message != nullptr) add_line(*message, false);
  add_line("Error code: " + util::to_str(m_code), true);
  rebuild_texts();
}

std::shared_ptr<exc_base_t> win_sys_exc_t::clone() const { return std::make_shared<win_sys_exc_t>(*this); }

void win_sys_exc_t::rethrow() const { throw win_sys_exc_t(*this); }

void win_sys_exc_t::deserialize(CBufReader& reader) {
  *this = win_sys_exc_t(empty_t{});
  exc_base_t::deserialize(reader);
  m_code = reader.ReadInt32();
}

void win_sys_exc_t::serialize(cnt::CBufWriter& writer) const {
  exc_base_t::serialize(writer);
  writer.WriteInt32(m_code);
}

CNtStatusExc::CNtStatusExc(const std::string& message, std::uint32_t status) : m_status(status) {
  add_line("NT status code: " + util::to_str(static_cast<std::uint64_t>(status)), false);
  add_line(nt_status_text(status), false);
  add_line(message, false);
  rebuild_texts();
}

CNtStatusExc::CNtStatusExc(const std::string& format, const std::string& a1, std::uint32_t status)
    : CNtStatusExc(util::str_format_numbered(format, a1), status) {}

std::shared_ptr<exc_base_t> CNtStatusExc::clone() const { return std::make_shared<CNtStatusExc>(*this); }

void CNtStatusExc::rethrow() const { throw CNtStatusExc(*this); }

}  // namespace exc
