// SPDX-License-Identifier: GPL-3.0-or-later
// The stand-in without one of the names the client resolves but never calls.
#define STANDIN_STOREONCE_LACKS_TEAMED_CONTRACT_OBJECT
#include "tests/standin/storeonce/storeonce_standin.cpp"
