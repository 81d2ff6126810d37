// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "vsphere/nfc/nfc_path.h"

namespace exc {
class exc_base_t;
}

namespace nfc::stgconn {

class stg_connection_t;
class stg_connections_supplier_t;

// Passes a strategy runs before it gives up: attempts 0 to 5.
inline constexpr std::int32_t kStgMaxAttempt = 5;
// Passes over every host after the preferred one failed: attempts 0 and 1.
inline constexpr std::int32_t kStgAnyHostMaxAttempt = 1;

// The current connection of one storage and the way to a new one: the
// preferred host first (when the path names one), then any host of the
// datastore, each in passes with a pause before every later pass. One
// thread at a time.
class stg_reconnector_t {
 public:
  class retry_strategy_t {
   public:
    retry_strategy_t(const stg_reference_t& reference, std::int32_t maxAttempt)
        : m_reference(reference), m_maxAttempt(maxAttempt) {}
    // A connection, or empty once the passes up to the limit are used; a
    // busy server on the last allowed pass is thrown.
    std::shared_ptr<stg_connection_t> next(std::optional<std::int32_t> limit = std::nullopt);
    std::int32_t attempt() const { return m_attempt; }

   private:
    std::shared_ptr<stg_connections_supplier_t> m_supplier;
    stg_reference_t m_reference;
    std::int32_t m_maxAttempt;
    std::int32_t m_attempt = 0;
  };

  explicit stg_reconnector_t(const stg_reference_t& reference) : m_reference(reference) {}

  // The next reconnection starts with newly built strategies.
  void mark_fresh() { m_fresh = true; }
  // The current connection; reconnects when there is none.
  std::shared_ptr<stg_connection_t> current();
  // Replaces the current connection; fails when no host gives one. A locked
  // file limits every strategy to its first two passes.
  void reconnect(bool locked);
  // Keeps the failure for the report and reconnects, probing another host
  // first when the file is locked.
  void on_failure(const std::exception& e);

  const stg_reference_t& get_reference() const { return m_reference; }

 private:
  void reset_strategies();

  stg_reference_t m_reference;
  bool m_fresh = true;
  std::shared_ptr<stg_connection_t> m_current;
  std::shared_ptr<retry_strategy_t> m_specifiedHost;
  std::shared_ptr<retry_strategy_t> m_availableHost;
  std::shared_ptr<::exc::exc_base_t> m_lastFailure;
};

}  // namespace nfc::stgconn
