// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/exc/com_exc.h"

struct IVdsService;

namespace win::vds {

// A failed call of the disk service: the service's own text for the
// HRESULT first, then the message. Travels as exc::com_exc_t.
class CVdsException : public exc::com_exc_t {
 public:
  CVdsException(std::int32_t hresult, const std::string& message);
  CVdsException(const CVdsException&) = default;
  CVdsException& operator=(const CVdsException&) = default;

  std::shared_ptr<exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
};

// The text "vdsutil.dll" has for the HRESULT followed by " VDS error code:
// 0x<8 digits>", or the generic COM text where it has none.
std::string GetVdsErrorText(std::int32_t hresult);

// The disk service of the local machine, connected in the constructor.
// COM is initialised (multithreaded) on the creating thread for the
// object's life; the object is used on that thread.
class CVdsService {
 public:
  // "Cannot initialize COM runtime" (com_exc_t), then CVdsException with
  // "Failed to create instance of the VDS Loader.", "Failed to load VDS
  // service." or "Failed to initialize VDS service.".
  CVdsService();
  ~CVdsService();
  CVdsService(const CVdsService&) = delete;
  CVdsService& operator=(const CVdsService&) = delete;

 private:
  IVdsService* m_service = nullptr;
};

}  // namespace win::vds
