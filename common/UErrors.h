// The system's exceptions. Failures of the server's own logic, the settings and
// the data files are exceptions with German message texts; file errors carry
// the system's error code as well. The message can be rewritten on the way up
// (the record file decorates it) while the exception keeps its class.
#pragma once

#include <exception>
#include <string>
#include <utility>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
};

// An input/output error with the system's error code (0 for the engine's own texts).
class EInOutError : public Exception {
 public:
  // The message of the code from the system's table.
  explicit EInOutError(int code);
  EInOutError(int code, std::string message) : Exception(std::move(message)), ErrorCode(code) {}
  int ErrorCode;
};

// A text that cannot be converted to a number, time or date.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// An object of the wrong class where a particular one is needed.
class EInvalidCast : public Exception {
 public:
  EInvalidCast();
};

// The message of an input/output error code: "Datei nicht gefunden" for 2, ...,
// "E/A-Fehler %d" for a code without a text of its own.
std::string IoErrorMessage(int code);

// The error object of a failed file operation's code.
EInOutError MakeIoError(int code);

// Throws EInOutError for a nonzero platform result code.
inline void CheckIo(int code) {
  if (code != 0) throw MakeIoError(code);
}
