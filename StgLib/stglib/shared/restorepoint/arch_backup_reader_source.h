// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace stglib::shared {

class IArchBackupReader;

// Makes the reader of the blocks that one item of a storage keeps in archive
// backups. Handed to an opened storage by its factory; may be absent.
class IArchBackupReaderSource {
 public:
  virtual ~IArchBackupReaderSource() = default;

  virtual std::shared_ptr<IArchBackupReader> CreateArchBackupReader(const std::string& itemPath,
                                                                    const std::string& itemName,
                                                                    std::uint64_t stdBlockSize) = 0;
};

}  // namespace stglib::shared
