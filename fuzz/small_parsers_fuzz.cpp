// SPDX-License-Identifier: GPL-3.0-or-later
// Endpoint texts (from configuration) and the buffer read stream (recorded
// performance events) over arbitrary bytes. The first byte picks the
// parser. Every failure must be one of the program's own exceptions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/exc/exceptions.h"
#include "io/buffer_read_stream.h"
#include "io/net/ip_endpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    switch (data[0] % 3) {
      case 0: {
        const auto endpoints = io::net::ParseList(text);
        // Every parsed endpoint prints back to a text that parses to itself.
        for (const auto& endpoint : endpoints) {
          if (endpoint.host.find(':') != std::string::npos) std::abort();
          if (!(io::net::SIpEndpoint::Parse(endpoint.ToString()) == endpoint)) std::abort();
        }
        break;
      }
      case 1:
        (void)io::net::ParseWide(std::wstring(text.begin(), text.end()));
        break;
      default: {
        io::buffer_read_stream_t stream(text.data(), text.size());
        for (std::size_t i = 0; !stream.IsEof(); ++i) {
          const std::uint64_t before = stream.GetPosition();
          try {
            switch ((i + data[0]) % 5) {
              case 0:
                stream.ReadByte();
                break;
              case 1:
                stream.ReadString();
                break;
              case 2:
                stream.ReadInt();
                break;
              case 3:
                stream.ReadFileSize();
                break;
              default:
                stream.ReadFileTime();
                break;
            }
          } catch (const exc::exc_base_t&) {
            if (stream.GetPosition() != before) std::abort();
            stream.ReadByte();
          }
          if (stream.GetPosition() <= before || stream.GetPosition() > text.size()) std::abort();
        }
      }
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
