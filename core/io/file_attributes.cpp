// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/io/file_attributes.h"

#include "core/exc/rethrow.h"
#include "core/io/counted_io.h"

CFileAttributes::CFileAttributes(io::io_dev_t& stream) { DeSerialize(stream); }

void CFileAttributes::Serialize(io::io_dev_t& stream) const {
  try {
    io::write_u32(stream, m_attributes);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("CFileAttributes::Serialize: Can't serialize data.", e);
  }
}

void CFileAttributes::DeSerialize(io::io_dev_t& stream) {
  try {
    m_attributes = io::read_u32(stream);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("CFileAttributes::DeSerialize: Can't deserialize data.", e);
  }
}
