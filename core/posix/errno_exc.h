// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "core/exc/exceptions.h"

namespace posix {

// The system's text for an error number, or "POSIX error: N" when it has none.
std::string errno_to_str(int error);

// A failed system call: the system's text for the error number, then what
// was being done.
class errno_exc_t : public exc::exc_base_t {
 public:
  explicit errno_exc_t(int error);
  errno_exc_t(const std::string& context, int error);
  errno_exc_t(const std::string& format, const std::string& a1, int error);
  errno_exc_t(const std::string& format, const std::string& a1, const std::string& a2, int error);
  errno_exc_t(const std::string& format, const std::string& a1, const std::string& a2, const std::string& a3,
              int error);

  int get_errno() const { return m_errno; }
  [[noreturn]] void rethrow() const override;
  // clone() copies the base part only; this copy keeps the error number.
  virtual std::shared_ptr<errno_exc_t> clone_errno() const;

 private:
  int m_errno;
};

}  // namespace posix
