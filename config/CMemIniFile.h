// An INI file held in memory: read once as a whole, queried by section and key,
// written back as a whole. Texts are Windows-1252 bytes, taken as they stand.
//
// Reading rules: lines beginning with ";" and lines before the first section are
// ignored; names and values are trimmed of blanks and control characters; section
// and key names are compared without regard to case; where a name occurs twice,
// the first occurrence counts. Integers are decimal or hexadecimal ("0x" or "$");
// a missing or malformed value yields the caller's default; a boolean is an
// integer, 0 meaning false.
//
// Failure: the readers never raise. Load answers a system error code; UpdateFile
// raises EInOutError. Not thread-safe for writers; concurrent readers are fine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TMemIniFile {
 public:
  // An empty image of no file.
  TMemIniFile() = default;

  // Reads `file_name` into a new image. A missing file gives an empty image and 0;
  // any other failure gives an empty image and the system's error code in *code.
  static TMemIniFile Load(const std::string& file_name, int* code);
  // An image of `bytes` that will be written back to `file_name`.
  static TMemIniFile FromText(std::string_view bytes, std::string file_name = {});

  const std::string& FileName() const { return file_name_; }

  bool SectionExists(const std::string& section) const;
  // The value of the first `ident` of the first `section`; `def` when missing.
  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& def) const;
  int32_t ReadInteger(const std::string& section, const std::string& ident, int32_t def) const;
  bool ReadBool(const std::string& section, const std::string& ident, bool def) const;

  // Sets the value of the first `ident`, appending the key (and the section) if missing.
  void WriteString(const std::string& section, const std::string& ident, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& ident, int32_t value);

  // The image as file content: every section with its lines in their order,
  // "name=value" with CR LF line ends and an empty line after each section.
  std::string Text() const;
  // Replaces the file with Text() in one step, so readers see the old or the new
  // file, never a part. The new file keeps the owner, group and mode of the old
  // one (as far as permitted); a symbolic link is written through to its target.
  // Raises EInOutError when the file cannot be written (a read-only file
  // included); the file is then unchanged.
  void UpdateFile() const;

 private:
  struct Line {
    std::string name;   // the trimmed key, or the whole line when it has no "="
    std::string value;  // trimmed
    bool is_key = false;
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
    std::unordered_map<std::string, size_t> keys;  // folded name -> first line
  };

  const Line* Find(const std::string& section, const std::string& ident) const;
  Section& AddSection(const std::string& name);
  static void AddLine(Section& section, Line line);

  std::string file_name_;
  std::vector<Section> sections_;
  std::unordered_map<std::string, size_t> section_index_;  // folded name -> first section
};
