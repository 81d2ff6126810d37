// SPDX-License-Identifier: GPL-3.0-or-later
#include <iostream>

#include "cli/driver.h"

// Hands the arguments and the three standard streams to the driver.
int main(int argc, char** argv) { return RunCommandLine(argc, argv, std::cin, std::cout, std::cerr); }
