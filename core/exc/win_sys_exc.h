// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"

namespace exc {

// A failed Win32 call (the GetLastError() value or a code the caller
// chose). Lines, innermost first: the system's text for the code (in the
// Linux build, which has none, "Win32 error <code>"), the caller's message
// when given, and the trace line "Error code: <code>". Both builds have
// it: portable device code throws it.
class win_sys_exc_t : public exc_base_t {
 public:
  explicit win_sys_exc_t(std::int32_t code);
  win_sys_exc_t(const std::string& message, std::int32_t code);
  // The "%1".."%N" format filled with the argument texts.
  win_sys_exc_t(const std::string& format, const std::string& a1, std::int32_t code);
  win_sys_exc_t(const std::string& format, const std::string& a1, const std::string& a2, std::int32_t code);
  win_sys_exc_t(const std::string& format, const std::string& a1, const std::string& a2, const std::string& a3,
                std::int32_t code);
  win_sys_exc_t(const std::string& format, const std::string& a1, const std::string& a2, const std::string& a3,
                const std::string& a4, const std::string& a5, std::int32_t code);
  // Read from the binary form, as deserialize reads it.
  explicit win_sys_exc_t(CBufReader& reader);
  win_sys_exc_t(const win_sys_exc_t&) = default;
  win_sys_exc_t& operator=(const win_sys_exc_t&) = default;

  std::int32_t get_code() const { return m_code; }

  std::shared_ptr<exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
  // Starts from an empty exception with code 0, then the base's data and the code.
  void deserialize(CBufReader& reader) override;
  // The base's data, then the code as 32 bits.
  void serialize(cnt::CBufWriter& writer) const override;

 private:
  struct empty_t {};
  explicit win_sys_exc_t(empty_t) {}
  void add_lines(const std::string* message);

  std::int32_t m_code = 0;
};

// A failed native call and its NT status. Lines, all for the user: "NT
// status code: " and the status in unsigned decimal, the system's text for
// it, the caller's message. Only the lines travel in the binary form.
class CNtStatusExc : public exc_base_t {
 public:
  CNtStatusExc(const std::string& message, std::uint32_t status);
  CNtStatusExc(const std::string& format, const std::string& a1, std::uint32_t status);
  CNtStatusExc(const CNtStatusExc&) = default;
  CNtStatusExc& operator=(const CNtStatusExc&) = default;

  std::uint32_t get_status() const { return m_status; }

  std::shared_ptr<exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;

 private:
  std::uint32_t m_status;
};

// The texts behind the two classes: the Windows build asks the system
// (trailing "\r\n" removed), the Linux build names the code.
std::string win_error_text(std::int32_t code);
std::string nt_status_text(std::uint32_t status);

}  // namespace exc
