// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/message/deserialization_context.h"

#include "core/exc/exceptions.h"

namespace io::message {

CMessageDeserializationContext::CMessageDeserializationContext() {
  auto generic = std::make_shared<CGenericMessageFactory>();
  m_factories.emplace(kClassGeneric, generic);
  m_factories.emplace(kClassException, generic);
}

// The shared pointer is copied while the lock is held, so the caller can use the factory after the
// lock is released.
std::shared_ptr<IMessageFactory> CMessageDeserializationContext::FindFactory(std::uint32_t message_class) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_factories.find(message_class);
  return found == m_factories.end() ? nullptr : found->second;
}

std::shared_ptr<IMessageFactory> CMessageDeserializationContext::GetFactory(std::uint32_t message_class) const {
  // The lock is taken inside FindFactory. Holding m_mutex here as well would deadlock, because
  // std::mutex is not recursive.
  auto factory = FindFactory(message_class);
  if (!factory)
    throw exc::runtime_exc_t("Message factory is not registered for message class [%1]",
                             GetMessageClassName(message_class));
  return factory;
}

void CMessageDeserializationContext::RegisterFactory(std::uint32_t message_class,
                                                     std::shared_ptr<IMessageFactory> factory) {
  // The test and the insertion share one lock, so of two threads registering the same class one
  // succeeds and the other throws.
  std::lock_guard lock(m_mutex);
  if (m_factories.count(message_class) != 0)
    throw exc::runtime_exc_t("Message factory is already registered for message type [%1]",
                             GetMessageClassName(message_class));
  m_factories.emplace(message_class, std::move(factory));
}

}  // namespace io::message
