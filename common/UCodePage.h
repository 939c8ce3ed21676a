// Windows-1252, the code page of the system's texts and files, against UTF-8,
// which Linux terminals, the journal and the window expect. Used only where a
// text leaves for a person or arrives from one.
#pragma once

#include <string>
#include <string_view>

// Every byte maps to one code point (the five unassigned bytes to U+0081 etc.).
std::string Cp1252ToUtf8(std::string_view text);
// Characters without a Windows-1252 byte, and malformed UTF-8, become "?".
std::string Utf8ToCp1252(std::string_view text);
// A file name as a text of the system, for a message that will be converted to
// UTF-8 as a whole where it reaches a person: on Linux the name is UTF-8
// already and is converted here, so that it is converted back exactly once.
std::string FileNameText(const std::string& path);
