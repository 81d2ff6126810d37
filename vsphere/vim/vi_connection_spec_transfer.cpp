// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/vim/vi_connection_spec.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/io/mem_stream.h"
#include "core/util/format.h"
#include "crypto/sec_buffer.h"
#include "logging/channel.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "vsphere/vim/secured_channel.h"

namespace kolvavi {

namespace {

using sec_mem_dev_t = io::mem_dev_tt<crypto::sec_array_t>;

// A text of the transfer; its count is checked before any byte is read.
template <class Stream>
std::string read_text(Stream& stream, const char* what) {
  const auto count = stream.template ReadValue<std::uint32_t>();
  if (count > kViSpecMaxText) {
    throw exc::runtime_exc_t(
        util::str_format("The %1 of the VI connection specification has [%2] bytes, more than [%3].", what,
                         util::to_str(count), util::to_str(kViSpecMaxText)));
  }
  std::string text;
  io::read_bounded(stream, count, text, &io::throw_short_string_read);
  return text;
}

}  // namespace

std::string vi_connection_spec_t::ToString() const {
  return "Host: " + m_host + ";Port: " + util::to_str(m_port) + ";Login: " + m_login + ";Thumbprint: " + m_thumbprint +
         ".";
}

vi_spec_clear_part_t read_vi_spec_clear_part(const std::shared_ptr<io::io_dev_t>& device) {
  io::binary_stream_tt stream(device);
  vi_spec_clear_part_t clear;
  clear.connectionId = read_text(stream, "connection ID");
  clear.host = read_text(stream, "host");
  clear.port = static_cast<std::int32_t>(stream.ReadValue<std::uint32_t>());
  clear.thumbprint = read_text(stream, "thumbprint");
  return clear;
}

void send_vi_connection_spec(const vi_connection_spec_t& spec, const std::shared_ptr<io::io_dev_t>& device) {
  const logging::channel_t& log = logging::channels::vim();
  const std::string login = log.mask_sensitive(spec.GetLogin());
  try {
    logging::trace_t scope(log, util::str_format("Sending specification of the VI SOAP connection. Target VI host: "
                                                 "[%1]. Login: [%2]. Connection ID: [%3].",
                                                 spec.GetHost(), login, spec.GetConnectionId()));
    io::binary_stream_tt stream(device);
    stream.WriteString(spec.GetConnectionId());
    stream.WriteString(spec.GetHost());
    stream.WriteValue(static_cast<std::uint32_t>(spec.GetPort()));
    stream.WriteString(spec.GetThumbprint());
    log.trace("VI host details were sent.");

    auto credentials = std::make_shared<sec_mem_dev_t>();
    io::binary_stream_tt plain(credentials);
    plain.WriteString(spec.GetLogin());
    plain.WriteString(spec.GetPassword());

    secured_channel_writer_t writer(device);
    const crypto::sec_array_ptr_t& bytes = credentials->get_buffer();
    writer.WriteMessage(bytes->data(), bytes->size());
    scope.finish_with_message("Specification of the VI SOAP connection was successfully sent.");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to send specification of the VI SOAP connection. Target VI host: [%1]. Login: [%2].",
                          spec.GetHost(), login, e);
  }
}

std::shared_ptr<vi_connection_spec_t> receive_vi_connection_spec(const std::shared_ptr<io::io_dev_t>& device) {
  const logging::channel_t& log = logging::channels::vim();
  try {
    logging::trace_t scope(log, "Receiving specification of the VI SOAP connection.");
    vi_spec_clear_part_t clear = read_vi_spec_clear_part(device);
    log.trace("VI host details were received.");

    secured_channel_reader_t reader(device);
    util::sec_byte_vector_t plaintext;
    reader.ReadMessage(plaintext);
    auto buffer =
        std::make_shared<crypto::sec_array_t>(reinterpret_cast<const char*>(plaintext.data()),
                                              reinterpret_cast<const char*>(plaintext.data()) + plaintext.size());
    io::binary_stream_tt plain(std::make_shared<sec_mem_dev_t>(buffer));
    std::string login = read_text(plain, "login");
    std::string password = read_text(plain, "password");
    auto spec =
        std::make_shared<vi_connection_spec_t>(std::move(clear.connectionId), std::move(clear.host), clear.port,
                                               std::move(login), std::move(password), std::move(clear.thumbprint));
    spec->Dump(log);
    scope.finish_with_message("Specification of the VI SOAP connection was received.");
    return spec;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to receive specification of the VI SOAP connection.", e);
  }
}

}  // namespace kolvavi
