// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace net {
class network_connection_t;
}

// The file operations besides transfers: deleting a file, creating a
// folder, renaming a file. They talk on the session's connection itself,
// without the channel's waiting rules.
namespace nfc {

// Longest run of bytes taken after a refused file operation; more is not read.
constexpr std::int32_t nfc_max_refusal_bytes = 64 * 1024;

namespace file {

void delete_file(const std::string& path, const std::shared_ptr<net::network_connection_t>& connection);
void create_folder(const std::string& path, const std::shared_ptr<net::network_connection_t>& connection);
void rename_file(const std::string& from, const std::string& to,
                 const std::shared_ptr<net::network_connection_t>& connection);
// Reads the answer to a file operation; a refusal throws. The request and
// its whole answer take at most a few channel waits (exchange_deadline_t).
void check_file_op_reply(const std::shared_ptr<net::network_connection_t>& connection);

}  // namespace file
}  // namespace nfc
