// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/nfc_channel.h"

#include <algorithm>
#include <climits>

#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "net/connection_waits.h"
#include "net/net_exceptions.h"
#include "net/network_connection.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/wait_seam.h"

namespace nfc {
namespace {

int chunk_of(std::uint64_t left) { return static_cast<int>(std::min<std::uint64_t>(left, INT_MAX)); }

}  // namespace

nfc_channel_rw_t::nfc_channel_rw_t(std::shared_ptr<net::network_connection_t> connection)
    : m_connection(std::move(connection)) {
  if (!m_connection) {
    throw ::exc::runtime_exc_t("NFC channel cannot be zero.");
  }
}

int nfc_channel_rw_t::read_some(void* buffer, int size) {
  for (int attempt = 0;; ++attempt) {
    const int got = m_connection->Read(buffer, size);
    if (got > 0) return got;
    if (got == 0) throw exc::nfc_exc_t("Channel closed by the remote peer.");
    if (got != -1) {
      throw ::exc::runtime_exc_t("Retrieved invalid number of bytes from the channel: [%1].", std::to_string(got));
    }
    if (attempt == 0) {
      net::wait_recv(*m_connection, kolvavi::get_wait_times().nfcWaitMs, m_deadline);
    } else if (attempt < 3) {
      kolvavi::sleep_for_ms(kolvavi::get_wait_times().nfcPauseMs);
    } else {
      throw net::net_timeout_exc_t("NFC connection timeout.");
    }
  }
}

void nfc_channel_rw_t::read(void* buffer, std::uint64_t size) {
  try {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::uint64_t done = 0;
    while (done < size) {
      done += static_cast<std::uint64_t>(read_some(bytes + done, chunk_of(size - done)));
    }
  } catch (const net::net_timeout_exc_t&) {
    throw exc::nfc_busy_exc_t(m_connection->GetHostName());
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg("Failed to download data chunk from the NFC channel. Size of the chunk: [%1].",
                            std::to_string(size), e);
  }
}

int nfc_channel_rw_t::write_some(const void* data, int size) {
  const std::uint32_t count = CAgentOptions::Instance().GetNfcWritingRetryCount();
  const std::uint32_t pause = CAgentOptions::Instance().GetNfcWritingRetryTimeoutMs();
  for (std::uint32_t attempt = 0; attempt < count; ++attempt) {
    const int put = m_connection->Write(data, size);
    if (put > 0) return put;
    if (put == 0) throw exc::nfc_exc_t("Channel closed by the remote peer.");
    if (put != -1) {
      throw ::exc::runtime_exc_t("Invalid number of bytes were accepted by the NFC channel: [%1].",
                                 std::to_string(put));
    }
    if (attempt == 0) {
      net::wait_send(*m_connection, kolvavi::get_wait_times().nfcWaitMs, m_deadline);
    } else if (attempt >= count - 1) {
      throw net::net_timeout_exc_t("NFC connection timeout.");
    } else {
      logging::channels::nfc().info(util::str_format("NFC write retry : '%1'.", std::to_string(attempt - 1)));
      if (pause > 0) kolvavi::sleep_for_ms(static_cast<std::int32_t>(std::min<std::uint32_t>(pause, INT_MAX)));
    }
  }
  throw exc::nfc_exc_t("NFC connection timeout.");
}

void nfc_channel_rw_t::write(const void* data, std::uint64_t size) {
  try {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint64_t done = 0;
    while (done < size) {
      done += static_cast<std::uint64_t>(write_some(bytes + done, chunk_of(size - done)));
    }
  } catch (const net::net_timeout_exc_t&) {
    throw exc::nfc_busy_exc_t(m_connection->GetHostName());
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg("Failed to upload data chunk over the NFC channel. Size of the chunk: [%1].",
                            std::to_string(size), e);
  }
}

}  // namespace nfc
