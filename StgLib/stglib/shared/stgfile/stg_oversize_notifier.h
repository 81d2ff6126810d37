// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace io {
class CCoutMultiplexor;
}

namespace stglib::shared {

// Tells whoever watches the console, once per host storage file, that a write took the file past
// the configured size. Touched only under its host storage file's mutex; it has no lock.
class CStgOversizeNotifier {
 public:
  // The runtime context's multiplexor and the option StgOversizeMbLimit in bytes. Armed where the
  // build reports for the path (IsOversizeReported); a failure to decide is logged and leaves it
  // disarmed.
  explicit CStgOversizeNotifier(const std::string& effectivePath);
  // For a build that decides at construction to report.
  CStgOversizeNotifier(const std::string& effectivePath, std::uint64_t limitBytes,
                       std::shared_ptr<io::CCoutMultiplexor> coutMultiplexor, bool armed);

  // With the end of a write. Reports and disarms once the end reaches the limit; never throws.
  void Check(std::uint64_t newEnd);

  std::uint64_t GetLimit() const { return m_limit; }
  bool IsArmed() const { return m_armed; }

 private:
  std::shared_ptr<io::CCoutMultiplexor> m_coutMultiplexor;
  std::uint64_t m_limit;
  bool m_armed;
  std::string m_path;
};

// Whether a host storage file at the path reports its oversize. Linux: never. Windows: on a network
// path, or on an "NTFS" volume of a system before 6.2. Throws when the volume cannot be asked.
bool IsOversizeReported(const std::string& effectivePath);

}  // namespace stglib::shared
