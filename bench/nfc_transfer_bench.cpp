// SPDX-License-Identifier: GPL-3.0-or-later
// NFC file transfer sessions on loopback against an NFC server thread that
// sends and takes 1 MiB FILE_PUT chunks from memory, beside a raw recv/send
// loop of the same bytes from the same kind of server thread
// (bench/support/nfc_transfer_loops.h).
#include "bench/support/nfc_transfer_loops.h"

namespace {

[[maybe_unused]] const bool registered = benchsupport::nfc_transfer::register_all("BM_");

}  // namespace
