#pragma once

#include <exception>

namespace io {

// Where the data plane reports failures it must swallow (releases in
// destructors). Writes to standard error until the process log is linked in.
void log_exception(const std::exception& e) noexcept;

}  // namespace io
