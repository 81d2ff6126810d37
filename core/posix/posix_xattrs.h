// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace io {
class io_dev_t;
}

// The extended attributes of one file-system object, in the order the
// system listed their names; names are not checked for uniqueness. Every
// system call works on the object itself, never through a symbolic link.
// The SELinux label is collected and carried but never written back.
//
// List form (little-endian): u32 count, then per entry a u32-counted name
// and a u32-counted value.
class PosixXattrs {
 public:
  struct SXattr {
    std::string name;   // full name with its namespace prefix
    std::string value;  // any bytes, NUL included
    bool operator==(const SXattr&) const = default;
  };

  static constexpr const char* kSelinuxLabel = "security.selinux";

  std::size_t Count() const { return m_entries.size(); }
  // "PosixXattrs out-of-bounds access" for an index not below the count.
  const SXattr& At(std::size_t index) const;
  // The first entry with exactly that name; the out value is untouched when there is none.
  bool Find(const std::string& name, std::string& value) const;
  void Add(const SXattr& entry) { m_entries.push_back(entry); }

  // Every attribute of the object; empty when the file system keeps none.
  // Failures are logged on the "cli" channel and thrown, with the trace
  // line "Failed to collect xattrs from file [%1].".
  static PosixXattrs Collect(const std::string& path);
  // "Can't retrieve xattr [%1]." (logged first on the "cli" channel).
  static std::string ReadValue(const std::string& path, const std::string& name);
  // Writes every entry but the SELinux label (create or replace); the first
  // failure ends it, with "Failed to apply xattrs to file [%1].".
  void Apply(const std::string& path) const;

  // Failures gain the trace line "Failed to serialize xattrs." / "Failed to
  // deserialize xattrs.".
  void Serialize(io::io_dev_t& stream) const;
  static PosixXattrs DeSerialize(io::io_dev_t& stream);

  bool operator==(const PosixXattrs&) const = default;

 private:
  std::vector<SXattr> m_entries;
};
