// The namespace table the SOAP library refers to.
#include "VimBinding.nsmap"
