// The process's standard output and error as seen by a server that must never
// wait for them: whoever reads them (a terminal, a pipe, the journal) may stop
// reading or go away at any time.
#pragma once

#include <string>

namespace platform {

// A broken pipe or closed socket on standard output or error becomes a failed
// write instead of ending the process. Call once at the start of a program.
void IgnoreBrokenPipe();

// Writes `text` to standard output without ever blocking: what cannot be
// written at once is dropped, which is said once per process on standard error;
// an output that is closed is ignored from then on. Thread-safe.
void EchoToStdout(const std::string& text);

}  // namespace platform
