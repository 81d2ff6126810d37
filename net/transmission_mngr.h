#pragma once

#include <cstdint>
#include <memory>

namespace io::area {
class IArea;
}
namespace synch {
class i_completion_port;
}

// The managers a network session sends and receives its data areas through.
namespace alglib::transmission::net {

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
