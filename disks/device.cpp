// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/device.h"

#include "core/exc/exceptions.h"
#include "disks/device_message_adapter.h"

namespace disklib {

// Gives a device its default message front, an adapter that shares ownership of it;
// shared_from_this throws bad_weak_ptr when no shared pointer owns the device, and that becomes an
// error naming it.
std::shared_ptr<io::message::IMessageDevice> IDevice::CreateMessageDevice() {
  std::shared_ptr<IDevice> self;
  try {
    self = shared_from_this();
  } catch (const std::bad_weak_ptr&) {
    throw exc::runtime_exc_t("Device [%1] is not held by a shared pointer: it cannot serve messages.", GetName());
  }
  return std::make_shared<CDevice2MessageDeviceAdapter>(std::move(self));
}

}  // namespace disklib
