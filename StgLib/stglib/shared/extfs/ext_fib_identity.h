// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/extfs/ext_fib_path.h"
#include "core/io/array.h"
#include "core/io/binary_stream.h"

namespace stglib::shared {

// Where the data of an external FIB lives: at most one path per protocol,
// keyed case-insensitively (a key keeps the letter case it was first stored
// under) and ordered by that comparison. Copies are deep. Filled before it is
// shared, only read afterwards.
//
// Wire form: u32 path count N, then N paths in key order.
class CExtFibIdentity {
 public:
  using paths_t = std::map<std::string, ext_fib_path_ptr_t, ci_less_t>;

  inline static const std::string kHostFsProtocol = "HostFS";
  inline static const std::string kRelativePathName = "relativePath";
  inline static const std::string kAbsPathName = "absPath";
  inline static const std::string kFormatName = "format";

  CExtFibIdentity() = default;
  CExtFibIdentity(const CExtFibIdentity& other);
  CExtFibIdentity& operator=(const CExtFibIdentity&) = delete;

  std::shared_ptr<CExtFibIdentity> Clone() const;

  // Stores the caller's path object itself under its protocol.
  void SetPath(const ext_fib_path_ptr_t& path);
  // Empty when there is none.
  ext_fib_path_ptr_t GetPath(const std::string& protocol) const;
  // A new path named `name` whose EPropValue is the text.
  void SetValue(const std::string& name, const std::string& text);
  void SetRelativePath(const std::string& text) { SetValue(kRelativePathName, text); }
  void SetAbsPath(const std::string& text) { SetValue(kAbsPathName, text); }
  void SetFormat(const std::string& text) { SetValue(kFormatName, text); }
  void SetValues(const std::map<std::string, std::string>& values);
  // False (and `text` unchanged) when there is no such path or value.
  bool GetValue(const std::string& name, std::string& text) const;
  // Each lookup falls back to the HostFS path; a property it needs there and
  // does not find fails.
  bool GetRelativePath(std::string& text) const;
  bool GetAbsPath(std::string& text) const;
  bool GetFormat(std::string& text) const;
  const paths_t& GetPaths() const { return m_paths; }

  // The paths' texts joined by "|".
  std::string ToString() const;

  void Serialize(io::binary_stream_tt& stream) const;
  // A path count larger than the stream can still hold is refused at once.
  static std::shared_ptr<CExtFibIdentity> Deserialize(io::binary_stream_tt& stream);
  std::shared_ptr<cnt::array_t<char>> ToBuffer() const;
  static std::shared_ptr<CExtFibIdentity> FromBuffer(const std::shared_ptr<cnt::array_t<char>>& buffer);

 private:
  paths_t m_paths;
};

using ext_fib_identity_ptr_t = std::shared_ptr<CExtFibIdentity>;

// A host path of an external file and whether it is relative to the root of
// the host external FIB file system; an identity's "HostFS" path.
class SHtExtFilePath {
 public:
  SHtExtFilePath(std::string path, bool relative) : m_path(std::move(path)), m_relative(relative) {}

  const std::string& GetPath() const { return m_path; }
  bool IsRelative() const { return m_relative; }
  // Replaces the identity's "HostFS" path.
  void StoreTo(CExtFibIdentity& identity) const;
  static SHtExtFilePath FromIdentity(const CExtFibIdentity& identity);

 private:
  std::string m_path;
  bool m_relative;
};

}  // namespace stglib::shared
