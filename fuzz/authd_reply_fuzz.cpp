// Replies of an NFC host's daemon, read as the login reads them: replies one
// after another from a connection, each then taken as a greeting and
// rendered. Invariants: every failure is a program exception, a reply never
// holds more lines than the bound, and reading stops at the input's end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "net/network_connection.h"
#include "vsphere/nfc/authd_protocol.h"

namespace {

class input_connection_t : public net::network_connection_t {
 public:
  input_connection_t(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  int Read(void* buffer, int size) override {
    if (m_pos >= m_size) return 0;
    // Every fourth call has nothing yet, as a non-blocking socket may answer.
    if (++m_calls % 4 == 0) return -1;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), m_size - m_pos);
    std::memcpy(buffer, m_data + m_pos, n);
    m_pos += n;
    return static_cast<int>(n);
  }
  int Write(const void*, int size) override { return size; }
  void Wait4Ready2Send(int) override {}
  void Wait4AnyDataRecv(int) override {}
  std::string GetHostName() const override { return "fuzz"; }
  void Shutdown() override {}

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
  std::size_t m_calls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nfc::authd_channel_t channel(std::make_shared<input_connection_t>(data, size));
  nfc::authd_message_t message;
  for (int i = 0; i < 4; ++i) {
    try {
      channel.receive_message(message);
    } catch (const exc::exc_base_t&) {
      return 0;
    }
    if (message.get_lines().empty() || message.get_lines().size() > nfc::authd_max_reply_lines) std::abort();
    (void)message.to_string("\r\n");
    try {
      nfc::authd_hello_t hello;
      hello.parse(message);
      (void)hello.version();
    } catch (const exc::exc_base_t&) {
    }
  }
  return 0;
}
