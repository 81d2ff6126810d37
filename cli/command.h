#pragma once

#include <exception>
#include <memory>

#include "core/io/in_out.h"

// One command of the program, run once on the main thread; it writes through
// the console and reports failure by throwing.
class ICommand {
 public:
  virtual void Execute(std::shared_ptr<io::IInOut> console) = 0;
  virtual ~ICommand() = default;
};

// A command-line error whose text has already been written to the console.
class CCommandLineExc : public std::exception {};
