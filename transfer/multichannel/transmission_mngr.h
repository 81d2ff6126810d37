// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

namespace io {
class io_dev_t;
}
namespace io::area {
class IArea;
}
namespace synch {
class i_completion_port;
}

// The managers a network session sends and receives its data areas through.
namespace alglib::transmission::net {

// An object that writes itself into the transfer's byte stream and reads
// itself back from the other end's.
class ISerializableObject {
 public:
  virtual ~ISerializableObject() = default;
  virtual void Serialize(const std::shared_ptr<io::io_dev_t>& device) const = 0;
  virtual void Deserialize(const std::shared_ptr<io::io_dev_t>& device) = 0;
};

class ISendMngr {
 public:
  virtual ~ISendMngr() = default;
  virtual void SendArea(const std::shared_ptr<io::area::IArea>& area) = 0;
  // Ends the upload; a failure goes to the caller's port, not out as an exception.
  virtual void Finalize(const std::shared_ptr<synch::i_completion_port>& port) = 0;
  virtual std::uint64_t GetSentBytes() = 0;
};

class IRecvMngr {
 public:
  virtual ~IRecvMngr() = default;
  // Empty once there is no more data.
  virtual std::shared_ptr<io::area::IArea> ReceiveArea() = 0;
};

}  // namespace alglib::transmission::net
