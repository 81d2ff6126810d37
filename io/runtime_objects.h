// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace io {

// Installs io's objects into the process's runtime context
// (CCommonLibCtx::Instance()): the message deserialisation context and the
// default connections pool (id 0), each unless one is installed already.
// The program calls it at start-up; later calls change nothing.
void InstallRuntimeObjects();

}  // namespace io
