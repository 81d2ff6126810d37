// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "crypto/keyset_collection.h"

// What the encryption-status command reads of one backup file through the
// storage library: the storage's format version and its key sets, still
// locked. Each call opens the file afresh, without throttling, through the
// factory registered for the path's platform; failures are the storage
// library's.
class IStgKeySetReader {
 public:
  virtual ~IStgKeySetReader() = default;
  virtual std::uint32_t GetStgVersion(const std::string& path) = 0;
  // Appends the storage's key sets to the collection, in the storage's order.
  virtual void RetrieveKeySets(const std::string& path, crypto::CKeySetCollection& keySets) = 0;
};
