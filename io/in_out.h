#pragma once

#include <istream>
#include <ostream>
#include <string>

namespace io {

// Console input and output of the commands. Texts are UTF-8.
class IInOut {
 public:
  virtual ~IInOut() = default;
  virtual bool IsEof() = 0;
  // The next input line without its line end.
  virtual std::string ReadLine() = 0;
  virtual void Write(const std::string& text) = 0;
  // The text, one line end, then a flush.
  virtual void WriteLine(const std::string& text) = 0;
};

// Console over narrow streams it does not own.
class CStdInOut : public IInOut {
 public:
  CStdInOut(std::istream* input, std::ostream* output);
  bool IsEof() override;
  std::string ReadLine() override;
  void Write(const std::string& text) override;
  void WriteLine(const std::string& text) override;

 private:
  std::istream* m_input;
  std::ostream* m_output;
};

}  // namespace io
