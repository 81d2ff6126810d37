// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "cli/stg_key_set_reader.h"
#include "cli/storage_seams.h"

// The storage library's and the restore engine's own implementations of the
// command line's storage services. They reach storages through the factories
// registered in the storage library context, so the host factory must be
// registered before any of them is used.
SStorageServices MakeLibraryStorageServices();

// The encryption-status command's reader over the registered factories.
std::shared_ptr<IStgKeySetReader> MakeLibraryKeySetReader();
