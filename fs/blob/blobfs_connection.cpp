// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/blob/blobfs_connection.h"

#include <utility>

namespace fslib::blobfs {

CBlobFsConnnection::CBlobFsConnnection(std::string folder, std::string secondText, std::string thirdText)
    : m_folder(std::move(folder)),
      m_secondText(std::move(secondText)),
      m_thirdText(std::move(thirdText)),
      m_prefix("blobfs://") {}

std::string CBlobFsConnnection::NextBlobName() {
  std::string name = m_prefix.substr(0, m_prefix.size() - 3) + std::to_string(m_counter);
  ++m_counter;
  return name;
}

}  // namespace fslib::blobfs
