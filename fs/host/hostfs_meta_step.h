// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <string>

#include "core/exc/rethrow.h"
#include "fs/metadata_status.h"
#include "logging/channels.h"

namespace fslib::hostfs {

// One part of a file's metadata. A failure is logged and reported in the
// status with the line "Can't apply meta for file [%1]."; the caller goes on
// with the next part. False when the part failed.
template <class Step>
bool ApplyMetaStep(fslib::metadata_status_t& status, const std::string& path, Step&& step) {
  try {
    try {
      step();
    } catch (const std::exception& e) {
      exc::rethrow_with_msg("Can't apply meta for file [%1].", path, e);
    }
  } catch (const std::exception& e) {
    logging::channels::fs().warning_exc("Failed to set metadata for file [%1].", path, e);
    status.AddWarning(e.what());
    return false;
  }
  return true;
}

}  // namespace fslib::hostfs
