// Path names that depend on the operating system.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// `path` made absolute against the current directory and cleared of "." and ".."
// steps (by text; symbolic links are not resolved). Empty when the current
// directory cannot be found.
std::string AbsolutePath(const std::string& path);

// Whether the file system's names are UTF-8 (as on Linux) rather than texts of
// the system's own code page.
bool FileNamesAreUtf8();

// The usual device of serial port `port_no` ("COM" n, from 1): "/dev/ttyS" n-1.
// Empty for a number below 1.
std::string DefaultSerialDevice(int32_t port_no);

}  // namespace platform
