// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Marks a function of a stand-in library as one of its exports, with C names.
#if defined(_WIN32)
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif
