// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

namespace backup {

class IBackupApartment;

// Type 0 multi-threaded (the context's default), 1 single-threaded, 2 WAN cache; any other type
// fails with "Unsupported type of the backup apartment '%1'.".
std::shared_ptr<IBackupApartment> CreateBackupApartment(std::int32_t type);

// Has the storage library context make its apartments with CreateBackupApartment. Called at
// start-up; later calls install the same maker again.
void InstallBackupApartmentMaker();

}  // namespace backup
