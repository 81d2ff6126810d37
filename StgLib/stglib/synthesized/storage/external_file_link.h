// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace io {
class IReadOnlyDev;
class IWriteOnlyDev;
}  // namespace io

namespace stglib::synthesized::storage {

// A storage file that synthetic data refers to. Stored as
//   0  u32 external file id
//   4  u32 path length n
//   8  n   path bytes, no terminator
struct SExternalFileLink {
  std::uint32_t id = 0;
  // The text form of the file's storage path.
  std::string path;

  static void Serialize(const SExternalFileLink& link, io::IWriteOnlyDev& device);
  static SExternalFileLink Unserialize(io::IReadOnlyDev& device);
};

}  // namespace stglib::synthesized::storage
