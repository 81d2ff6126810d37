// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace crypto {

// Installs crypto's object into the process's runtime context
// (CCommonLibCtx::Instance()): the runtime key store, unless one is
// installed already. The program calls it at start-up; later calls change
// nothing, so the keys a store holds stay.
void InstallRuntimeObjects();

}  // namespace crypto
