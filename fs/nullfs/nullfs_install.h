// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace fslib::nullfs {

// Registers the sink with the path factory for "NullFs://" paths; until
// then they fail with the factory's "not available" line. Must not overlap
// factory calls.
void InstallNullFsBackend();

}  // namespace fslib::nullfs
