// SPDX-License-Identifier: GPL-3.0-or-later
// The namespace table the SOAP library refers to.
#include "vsphere/vim/binding/vim_binding_api.h"

#include "VimBinding.nsmap"
