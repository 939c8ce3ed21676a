/*
 * Builds an in-memory image of an INI file from its bytes, answers lookups from it and writes it
 * back as one replacement file. FromText splits the bytes into lines and fills the section list.
 * AddSection and AddLine keep every folded name pointing at its first occurrence, and Find, the
 * readers and WriteString all use these two indexes. Load only reads the file and hands the bytes
 * to FromText. Text serializes the image, and UpdateFile writes that text to a scratch file which
 * then replaces the target.
 */
#include "config/CMemIniFile.h"

#include <utility>

#include "common/UCodePage.h"
#include "common/UErrors.h"
#include "common/UHelpers.h"
#include "platform/File.h"

namespace {

// Blanks and control characters around names and values do not count.
std::string_view Trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  size_t e = s.size();
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

// Upper case of a Windows-1252 letter, so that names match regardless of case.
char FoldChar(char c) {
  // Works on the unsigned byte so that values above 0x7F compare as the codes written here, not as
  // negative chars; every other byte, digits and punctuation included, comes back unchanged.
  auto u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - 0x20);
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char>(u - 0x20);  // accented small letters
  if (u == 0x9A || u == 0x9C || u == 0x9E) return static_cast<char>(u - 0x10);   // s, oe, z with caron/ligature
  if (u == 0xFF) return static_cast<char>(0x9F);                                 // y with diaeresis
  return c;
}

std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = FoldChar(c);
  return out;
}

// The whole file; 0, or the system's error code.
int ReadWholeFile(const std::string& path, std::string* out) {
  // Reads in 64 KiB pieces until a read returns zero bytes; on an error the bytes read so far stay
  // in *out, and Load then discards them.
  out->clear();
  platform::File file;
  int rc = file.OpenRead(path);
  if (rc != 0) return rc;
  char buf[65536];
  for (;;) {
    size_t got = 0;
    rc = file.Read(buf, sizeof buf, &got);
    if (rc != 0) return rc;
    if (got == 0) return 0;
    out->append(buf, got);
  }
}

// The name of the scratch file beside `path`: the extension replaced by ".$$$".
std::string ScratchNameOf(const std::string& path) {
  // For a path ending in "TEMPORIX.INI" the scratch name ends in "TEMPORIX.$$$"; a dot before the
  // last separator belongs to a directory, so a file "ini" in a directory "conf.d" gets ".$$$"
  // appended instead.
  size_t slash = path.rfind(platform::kPathSeparator);
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".$$$";
  return path.substr(0, dot) + ".$$$";
}

}  // namespace

TMemIniFile TMemIniFile::Load(const std::string& file_name, int* code) {
  std::string bytes;
  int rc = ReadWholeFile(file_name, &bytes);
  // A missing file or directory is not an error: the caller gets code 0 and an empty image, which
  // UpdateFile can later create.
  if (rc == platform::kErrFileNotFound || rc == platform::kErrPathNotFound) rc = 0;
  *code = rc;
  if (rc != 0) bytes.clear();
  return FromText(bytes, file_name);
}

TMemIniFile TMemIniFile::FromText(std::string_view bytes, std::string file_name) {
  TMemIniFile ini;
  ini.file_name_ = std::move(file_name);
  Section* current = nullptr;
  size_t pos = 0;
  while (pos < bytes.size()) {
    // A line ends at CR LF, LF or CR.
    size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = Trim(bytes.substr(pos, end - pos));
    pos = end;
    // Steps over one CR and then one LF, so CR LF counts as a single end; LF CR ends one line and
    // leaves an empty one, which is skipped.
    if (pos < bytes.size() && bytes[pos] == '\r') ++pos;
    if (pos < bytes.size() && bytes[pos] == '\n') ++pos;

    if (line.empty() || line[0] == ';') continue;
    // A bracketed line starts a new Section even when its name was seen before, but only the first
    // is reachable through section_index_, so lookups of a repeated name find the earlier section.
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      current = &ini.AddSection(std::string(Trim(line.substr(1, line.size() - 2))));
      continue;
    }
    if (current == nullptr) continue;
    Line entry;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      entry.name = std::string(line);
    } else {
      entry.name = std::string(Trim(line.substr(0, eq)));
      entry.value = std::string(Trim(line.substr(eq + 1)));
      entry.is_key = true;
    }
    AddLine(*current, std::move(entry));
  }
  return ini;
}

TMemIniFile::Section& TMemIniFile::AddSection(const std::string& name) {
  // emplace leaves an existing index entry as it is, so a repeated name gets a new Section while
  // the index keeps the first; the returned reference stays valid only until the next push_back.
  sections_.push_back(Section{name, {}, {}});
  section_index_.emplace(Fold(name), sections_.size() - 1);
  return sections_.back();
}

void TMemIniFile::AddLine(Section& section, Line line) {
  // Only key lines enter the index, and a repeated key keeps its first position: a=1 followed by
  // A=2 makes ReadString answer "1".
  if (line.is_key) section.keys.emplace(Fold(line.name), section.lines.size());
  section.lines.push_back(std::move(line));
}

const TMemIniFile::Line* TMemIniFile::Find(const std::string& section,
                                           const std::string& ident) const {
  auto s = section_index_.find(Fold(section));
  if (s == section_index_.end()) return nullptr;
  const Section& sec = sections_[s->second];
  auto k = sec.keys.find(Fold(ident));
  if (k == sec.keys.end()) return nullptr;
  return &sec.lines[k->second];
}

bool TMemIniFile::SectionExists(const std::string& section) const {
  return section_index_.count(Fold(section)) != 0;
}

std::string TMemIniFile::ReadString(const std::string& section, const std::string& ident,
                                    const std::string& def) const {
  const Line* line = Find(section, ident);
  return line != nullptr ? line->value : def;
}

int32_t TMemIniFile::ReadInteger(const std::string& section, const std::string& ident,
                                 int32_t def) const {
  const Line* line = Find(section, ident);
  int32_t value;
  // A value that TryStrToInt rejects, such as "12x", counts like a missing key and yields def.
  if (line == nullptr || !TryStrToInt(line->value, &value)) return def;
  return value;
}

bool TMemIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const {
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TMemIniFile::WriteString(const std::string& section, const std::string& ident,
                              const std::string& value) {
  auto s = section_index_.find(Fold(section));
  // A missing section is appended at the end of the image and a new key at the end of its section;
  // an existing key keeps its place, and only its first occurrence changes.
  Section& sec = s != section_index_.end() ? sections_[s->second] : AddSection(section);
  auto k = sec.keys.find(Fold(ident));
  if (k != sec.keys.end()) {
    sec.lines[k->second].value = value;
  } else {
    AddLine(sec, Line{ident, value, true});
  }
}

void TMemIniFile::WriteInteger(const std::string& section, const std::string& ident,
                               int32_t value) {
  WriteString(section, ident, std::to_string(value));
}

std::string TMemIniFile::Text() const {
  std::string out;
  // A section "Main" holding a=1 and a plain line "x" becomes "[Main]\r\na=1\r\nx\r\n\r\n";
  // comment lines were dropped on reading and do not reappear.
  for (const Section& sec : sections_) {
    out += "[" + sec.name + "]\r\n";
    for (const Line& line : sec.lines) {
      out += line.name;
      if (line.is_key) out += "=" + line.value;
      out += "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

void TMemIniFile::UpdateFile() const {
  auto fail = [this](int code) {
    return EInOutError(code, IoErrorMessage(code) + " (" + FileNameText(file_name_) + ")");
  };
  // A symbolic link is written through: its target is the file replaced.
  const std::string target_name = platform::LinkTarget(file_name_);
  // A file that exists must be writable: replacing it must not bypass its protection.
  bool exists = false;
  {
    // Opening for reading and writing proves that an existing file may be written before anything
    // is created; only a missing file passes without this proof.
    platform::File target;
    int rc = target.OpenReadWrite(target_name);
    if (rc != 0 && rc != platform::kErrFileNotFound) throw fail(rc);
    exists = rc == 0;
  }
  std::string text = Text();
  std::string scratch = ScratchNameOf(target_name);
  platform::File file;
  int rc = file.Create(scratch);
  if (rc != 0) throw fail(rc);
  size_t written = 0;
  rc = file.Write(text.data(), text.size(), &written);
  // A short write counts as a full disk, Sync runs only after a complete write, and a Close error
  // is reported only when nothing failed before it.
  if (rc == 0 && written != text.size()) rc = platform::kErrDiskFull;
  if (rc == 0) rc = file.Sync();
  int close_rc = file.Close();
  if (rc == 0) rc = close_rc;
  // The replacement keeps the owner, group and mode of the file it replaces,
  // so whoever wrote the file can write it again.
  if (rc == 0 && exists) rc = platform::CopyOwnerAndMode(target_name, scratch);
  if (rc == 0) rc = platform::ReplaceFile(scratch, target_name);
  // Any failure after the scratch file was created removes it, so the target stays as it was.
  if (rc != 0) {
    platform::DeleteFile(scratch);
    throw fail(rc);
  }
}
