// The station log: a plain text file, one line per message, each line starting
// with a time stamp. The file is opened and closed around every line. Identical
// two-line messages that repeat within a minute are summarised by a count, and a
// file grown beyond its limit is cut to a tail that starts at a line.
//
// Failure: no operation reports or raises an error; a line that cannot be written
// is lost. Not thread-safe: the owner serialises all calls.
#pragma once

#include <cstdint>
#include <string>

#include "common/UDateTime.h"
#include "platform/Clock.h"
#include "platform/File.h"

class TLogFile {
 public:
  // Stores both; opens nothing. The first "%d" of `prefix` becomes the time stamp.
  TLogFile(std::string file_name, std::string prefix,
           platform::Clock& clock = platform::SystemClock());
  virtual ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // One message; a text holding a carriage return is a two-line message.
  void Log(const std::string& text);
  // A two-line message with repeat suppression.
  void LogPair(const std::string& line1, const std::string& line2);
  // Builds and appends one line stamped with `time`.
  void WriteLine(const std::string& text, TDateTime time);
  // Stores the limits and cuts the file at once if it is too large. Ignored when
  // keep <= 0 or keep >= max.
  void SetLimits(int32_t max, int32_t keep);
  void Open(bool append);
  void Close();

  // Copies every line to standard output (UTF-8) as well, after the file and
  // without ever waiting for the output's reader; on by default.
  void SetEcho(bool echo) { echo_ = echo; }

  const std::string& FileName() const { return FileName_; }
  int32_t MaxSize() const { return MaxSize_; }
  int32_t KeepSize() const { return KeepSize_; }

 private:
  // Writes out the repeats of the last two-line message that arrived since it was
  // last written: the skipped count, then the pair, stamped with their last arrival.
  void WritePending();
  // Cuts the file to its tail when it is larger than MaxSize.
  void Cut();

  platform::File file_;
  int32_t MaxSize_ = 0;
  int32_t KeepSize_ = 0;
  std::string LastLine1_;
  std::string LastLine2_;
  TDateTime LastWritten_ = 0;
  TDateTime LastSeen_ = 0;
  int32_t RepeatCount_ = 0;
  std::string Prefix_;
  bool IsOpen_ = false;
  std::string FileName_;
  platform::Clock& clock_;
  bool echo_ = true;
};
