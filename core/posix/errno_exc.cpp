// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/errno_exc.h"

#include <cstring>

namespace posix {
namespace {

// strerror_r comes in two flavours; both overloads make the call portable.
[[maybe_unused]] const char* ErrorText(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
// The GNU form may return a static string and leave the buffer untouched, so its result is used
// and not the buffer.
[[maybe_unused]] const char* ErrorText(const char* result, const char*) { return result; }

}  // namespace

std::string errno_to_str(int error) {
  char buffer[256] = {};
  // The return type of strerror_r picks the overload at compile time.
  const char* text = ErrorText(strerror_r(error, buffer, sizeof(buffer)), buffer);
  // Null arises when the int-returning form reports failure; an empty text falls back to the
  // number as well.
  if (text == nullptr || *text == '\0') return "POSIX error: " + util::to_str(error);
  return text;
}

errno_exc_t::errno_exc_t(int error) : exc::exc_base_t(errno_to_str(error)), m_errno(error) {}

// The delegated constructor stores the number and the system's text first; the context is added to
// that.
errno_exc_t::errno_exc_t(const std::string& context, int error) : errno_exc_t(error) { add_msg(context); }

errno_exc_t::errno_exc_t(const std::string& format, const std::string& a1, int error) : errno_exc_t(error) {
  add_msg(format, a1);
}

errno_exc_t::errno_exc_t(const std::string& format, const std::string& a1, const std::string& a2, int error)
    : errno_exc_t(error) {
  add_msg(format, a1, a2);
}

errno_exc_t::errno_exc_t(const std::string& format, const std::string& a1, const std::string& a2, const std::string& a3,
                         int error)
    : errno_exc_t(error) {
  add_msg(format, a1, a2, a3);
}

// Throws a copy with this static type, so handlers for errno_exc_t still match and the number
// survives.
void errno_exc_t::rethrow() const { throw errno_exc_t(*this); }

std::shared_ptr<errno_exc_t> errno_exc_t::clone_errno() const { return std::make_shared<errno_exc_t>(*this); }

}  // namespace posix
