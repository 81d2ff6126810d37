// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "core/io/array.h"

namespace stglib::shared {

// What an internal FIB copies: the identity of the external FIB it is a full
// backup copy of (its undir meta-data), or nothing. Copies share the identity.
//
// Wire form: u32 presence flag (1 present, 0 absent; any non-zero reads as
// present), then the identity when present.
class CFibSrcRestoreInfo {
 public:
  // Without undir meta-data.
  static std::shared_ptr<CFibSrcRestoreInfo> Create();
  CFibSrcRestoreInfo() = default;
  explicit CFibSrcRestoreInfo(ext_fib_identity_ptr_t identity) : m_undirMeta(std::move(identity)) {}

  bool HasUndirMeta() const { return m_undirMeta != nullptr; }
  // Fails without undir meta-data.
  ext_fib_identity_ptr_t GetUndirMeta() const;
  std::string Describe() const;

  static std::shared_ptr<cnt::array_t<char>> Serialize(const CFibSrcRestoreInfo& info);
  static std::shared_ptr<CFibSrcRestoreInfo> Deserialize(const std::shared_ptr<cnt::array_t<char>>& buffer);

 private:
  ext_fib_identity_ptr_t m_undirMeta;
};

}  // namespace stglib::shared
