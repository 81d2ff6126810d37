// SPDX-License-Identifier: GPL-3.0-or-later
// The namespace table the SOAP library refers to.
#include "VimBinding.nsmap"
