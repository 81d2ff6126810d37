// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows build's NFC file transfer sessions (run by hand under wine)
// on loopback against an NFC server thread of the benchmark's own over
// Winsock that sends and takes 1 MiB FILE_PUT chunks from memory, beside a
// raw recv/send loop of the same bytes from the same kind of server thread
// (bench/support/nfc_transfer_loops.h).
#include "bench/support/nfc_transfer_loops.h"

namespace {

[[maybe_unused]] const bool registered = benchsupport::nfc_transfer::register_all("BM_Win");

}  // namespace
