#include "log/CLogFile.h"

#include <utility>
#include <vector>

#include "common/UCodePage.h"
#include "common/UHelpers.h"
#include "platform/Console.h"

namespace {

constexpr size_t kBlock = 4096;

// The name with its extension replaced: KORTERM3.LOG gives KORTERM3.old.
std::string WithExtension(const std::string& name, const std::string& ext) {
  size_t slash = name.rfind(platform::kPathSeparator);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ext;
  return name.substr(0, dot) + ext;
}

}  // namespace

TLogFile::TLogFile(std::string file_name, std::string prefix, platform::Clock& clock)
    : Prefix_(std::move(prefix)), FileName_(std::move(file_name)), clock_(clock) {}

TLogFile::~TLogFile() { Close(); }

void TLogFile::Log(const std::string& text) {
  if (text.find('\r') != std::string::npos) {
    LogPair(GetField(text, 1, '\r'), GetField(text, 2, '\r'));
    return;
  }
  if (LastWritten_ != LastSeen_) {
    WritePending();
    LastLine1_.clear();
    LastLine2_.clear();
    LastWritten_ = LastSeen_;
  }
  WriteLine(text, clock_.Now());
}

void TLogFile::LogPair(const std::string& line1, const std::string& line2) {
  TDateTime now = clock_.Now();
  if (line1 == LastLine1_ && line2 == LastLine2_ && MinuteOf(LastWritten_) == MinuteOf(now)) {
    ++RepeatCount_;
  } else {
    if (LastWritten_ != LastSeen_) WritePending();
    WriteLine(line1, now);
    WriteLine(line2, now);
    LastWritten_ = now;
    LastLine1_ = line1;
    LastLine2_ = line2;
    RepeatCount_ = 0;
  }
  LastSeen_ = now;
}

void TLogFile::WritePending() {
  if (RepeatCount_ > 1) {
    WriteLine(" .... Skipped " + std::to_string(RepeatCount_ - 1) + " Messages", LastSeen_);
  }
  WriteLine(LastLine1_, LastSeen_);
  WriteLine(LastLine2_, LastSeen_);
}

void TLogFile::WriteLine(const std::string& text, TDateTime time) {
  try {
    Cut();
    std::string line = Prefix_ + text;
    size_t p = Prefix_.find("%d");
    if (p != std::string::npos) line = line.substr(0, p) + FormatDateTimeText(time) + line.substr(p + 2);
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 32) c = ' ';
    }
    Open(true);
    if (!IsOpen_) return;
    // The file first; the copy on standard output never waits for its reader.
    std::string stored = line + "\r\n";
    int64_t size = 0;
    size_t written = 0;
    if (file_.Size(&size) == platform::kErrNone &&
        file_.Write(stored.data(), stored.size(), &written) != platform::kErrNone && written > 0) {
      // A line written in part would run into the next one: take it back.
      file_.Truncate(size);
    }
    Close();
    if (echo_) platform::EchoToStdout(Cp1252ToUtf8(line) + "\n");
  } catch (...) {
    // The log never reports a failure; the line is lost.
    Close();
  }
}

void TLogFile::Open(bool append) {
  if (IsOpen_ || FileName_.empty()) return;
  int rc = platform::kErrFileNotFound;
  if (append) {
    rc = file_.OpenReadWrite(FileName_);
    if (rc == platform::kErrNone) rc = file_.SeekEnd();
  }
  if (!append || rc == platform::kErrFileNotFound) rc = file_.Create(FileName_);
  IsOpen_ = rc == platform::kErrNone;
  if (!IsOpen_) file_.Close();
}

void TLogFile::Close() {
  if (IsOpen_) file_.Close();
  IsOpen_ = false;
}

void TLogFile::SetLimits(int32_t max, int32_t keep) {
  if (FileName_.empty() || keep <= 0 || keep >= max) return;
  MaxSize_ = max;
  KeepSize_ = keep;
  Cut();
}

void TLogFile::Cut() {
  if (MaxSize_ <= 0 || KeepSize_ <= 0) return;
  int32_t size = FileSizeOf(FileName_, false);
  if (size <= MaxSize_) return;

  platform::File log;
  if (log.OpenRead(FileName_) != platform::kErrNone) return;
  int64_t start = static_cast<int64_t>(size) - KeepSize_;
  std::vector<char> buf(kBlock);
  size_t got = 0;
  if (log.Seek(start) != platform::kErrNone || log.Read(buf.data(), buf.size(), &got) != 0 ||
      got == 0) {
    return;
  }
  // The tail begins with the first whole line.
  size_t k = 0;
  while (k < got && buf[k] != '\n') ++k;
  start += k < got ? static_cast<int64_t>(k) + 1 : static_cast<int64_t>(got);
  if (log.Seek(start) != platform::kErrNone) return;

  // The tail is built beside the log and moved over it in one step, so there is
  // never a moment without a log file.
  std::string old_name = WithExtension(FileName_, ".old");
  platform::File old;
  if (old.Create(old_name) != platform::kErrNone) return;
  bool complete = false;
  for (;;) {
    if (log.Read(buf.data(), buf.size(), &got) != platform::kErrNone) break;
    if (got == 0) {
      complete = true;
      break;
    }
    size_t written = 0;
    if (old.Write(buf.data(), got, &written) != platform::kErrNone || written < got) break;
  }
  // The tail must be on disk before its name replaces the log.
  if (complete && old.Sync() != platform::kErrNone) complete = false;
  old.Close();
  log.Close();
  // A tail that could not be copied whole never replaces the log.
  if (complete) {
    platform::ReplaceFile(old_name, FileName_);
  } else {
    platform::DeleteFile(old_name);
  }
}
