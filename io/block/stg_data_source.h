// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "io/block/data_block.h"

namespace io::stg {

// A handle on a storage file's data from which another file of the same host can share (clone)
// or copy extents. It is the storage path a synthetic block carries, so the storage layers
// recover it from io::block::SDataBlockSource::storagePath with one dynamic cast.
class IStgDataSource : public io::block::IBlockSourcePath {
 public:
  ~IStgDataSource() override = default;
  // Names the data source's file (a storage path's text form for a host file).
  virtual std::string GetPathText() const = 0;

  std::string ToString() const final { return GetPathText(); }
};

}  // namespace io::stg
