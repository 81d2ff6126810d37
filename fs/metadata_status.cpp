// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/metadata_status.h"

namespace fslib {

std::string metadata_status_t::ToString() const {
  std::string text;
  for (const std::string& warning : m_warnings) {
    if (!text.empty()) text += "; ";
    text += warning;
  }
  return text;
}

}  // namespace fslib
