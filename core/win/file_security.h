// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/util/bytes.h"
#include "core/win/win_handle.h"

// A file's security descriptor saved and put back as its backup stream.
// The blob is the stream's 20-byte header (id, attributes, 64-bit size,
// name size) followed by exactly as many bytes of security data as the
// header's size gives; it is opaque to the rest of the system. Stateless;
// failures are exceptions.
namespace util::filesys {

// An object without a security stream gives an empty blob.
void SaveFileSecurity(const std::string& path, util::byte_vector_t& blob);
// A blob whose header does not match its length is refused before anything
// is written; one stored with 4 bytes past the data (earlier writers' form)
// is taken, and only the stream goes back onto the file.
void RestoreFileSecurity(const std::string& path, const util::byte_vector_t& blob);

// The backup-stream calls, replaceable for tests (the system's own answer
// "not supported" under some hosts). Null members restore the system's calls.
struct backup_calls_t {
  int (*read)(win::handle_t file, void* buffer, std::uint32_t size, std::uint32_t* done, int abort, int security,
              void** context) = nullptr;
  int (*seek)(win::handle_t file, std::uint32_t low, std::uint32_t high, std::uint32_t* movedLow,
              std::uint32_t* movedHigh, void** context) = nullptr;
  int (*write)(win::handle_t file, const void* buffer, std::uint32_t size, std::uint32_t* done, int abort,
               int security, void** context) = nullptr;
};
backup_calls_t set_backup_calls(const backup_calls_t& calls);

}  // namespace util::filesys
