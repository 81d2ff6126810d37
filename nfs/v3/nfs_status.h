// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"

namespace nfs {

// The failure of an NFS version 3 reply whose status (nfsstat3) is not 0.
// Its first two user lines are the status text and "NFS status code: " with
// the status in decimal; a text given to the constructor follows as the
// third. Copies and rethrows keep the class and the status, so a failure
// handed to another thread is still caught as CNfsExc; the binary form
// carries only the lines.
class CNfsExc : public exc::exc_base_t {
 public:
  explicit CNfsExc(std::uint32_t status);
  CNfsExc(const std::string& text, std::uint32_t status);
  // The format with "%1" filled with the argument.
  CNfsExc(const std::string& format, const std::string& argument, std::uint32_t status);

  std::uint32_t GetStatus() const { return m_status; }

  std::shared_ptr<exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;

 private:
  std::uint32_t m_status;
};

// The text of a status, "Unknown NFS status (%1)." for a value the protocol
// does not define.
std::string NfsStatusToText(std::uint32_t status);

}  // namespace nfs
