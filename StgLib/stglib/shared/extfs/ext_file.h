// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/shared/stgfile/stg_extent.h"

namespace synch {
class i_completion_port;
}

namespace stglib::shared {

// The replicated file of an external FIB: on the host file system or a disk served by the
// context's external file handler.
class IExtFile : public io::stg::IStgExtent {
 public:
  // "Not applicable.": an external file is not a storage.
  stglib::CStgPath GetStgExtentPath() override;
  // GetSize.
  std::uint64_t GetFileSize() override;

  virtual std::uint64_t GetSize() = 0;
  // zeroData: the buffer holds only zeros, so a file may extend instead of writing.
  virtual void Write(std::uint64_t offset, const void* buffer, std::uint64_t size, bool zeroData) = 0;
  virtual void SetSize(std::uint64_t newSize) = 0;
  virtual void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>& port) = 0;
  // Whether the file must be enlarged with SetSize before data can be written up to the size.
  virtual bool IsExpandRequired(std::uint64_t requiredSize) = 0;
};

}  // namespace stglib::shared
