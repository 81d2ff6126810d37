// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "io/message/message_factory.h"

namespace io::message {

// The process-wide registry of message factories, one per class. Lookups
// and registrations may come from any thread.
class CMessageDeserializationContext {
 public:
  // Registers one generic factory for classes 0 and 1.
  CMessageDeserializationContext();

  // Empty when none is registered.
  std::shared_ptr<IMessageFactory> FindFactory(std::uint32_t message_class) const;
  std::shared_ptr<IMessageFactory> GetFactory(std::uint32_t message_class) const;
  // A class that already has a factory keeps it, and the call throws.
  void RegisterFactory(std::uint32_t message_class, std::shared_ptr<IMessageFactory> factory);

 private:
  mutable std::mutex m_mutex;
  std::map<std::uint32_t, std::shared_ptr<IMessageFactory>> m_factories;
};

}  // namespace io::message
