/*
 * Turns the station status into a line-based text file and back, and renders it as an aligned
 * table or a JSON object. EncodeStatus writes the header, a "state=" line and an "updated=" line,
 * then one "reader=" line of 15 tab-separated fields per reader. DecodeStatus accepts only that
 * shape and rejects the whole text on any malformed "updated=" or reader line. WriteStatusFile
 * writes the encoding under a ".tmp" name and then replaces the target with it. The table and the
 * JSON format their times through IsoDateTime, which gives an empty text for 0 or an undecodable
 * value.
 */
#include "core/UStationStatus.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/File.h"

namespace {

// DecodeStatus requires the first line to equal this text exactly; any other first line means the
// text is not a status file.
constexpr char kHeader[] = "# MCR-Server status";
// DecodeStatus skips sizeof kReaderKey - 1, that is 7 characters, to reach the first field.
constexpr char kReaderKey[] = "reader=";

// Tabs and line breaks would break the file's lines and columns.
std::string Flat(const std::string& text) {
  // Each such character becomes one space rather than an escape, so a decoded State or Terminal
  // shows spaces where they stood.
  std::string out = text;
  for (char& c : out)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return out;
}

std::string Number(TDateTime value) {
  char buf[40];
  // Eight decimals of a day: one unit in the last place is 86400 / 10^8 s, about 0.86 ms, so a
  // time survives the round trip to within a millisecond.
  std::snprintf(buf, sizeof buf, "%.8f", value);
  return buf;
}

// Always yields at least one field: the empty text gives one empty field, and "a", tab, "b", tab
// gives three fields with an empty last one, so a text ending in a line break yields an empty last
// line.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t end = text.find(sep, at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return out;
    at = end + 1;
  }
}

bool ParseDouble(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  // Accepts only when strtod used up the whole text: "1.5" passes, while "1.5x" and "" fail.
  return *end == '\0';
}

template <typename Int>
bool ParseUnsigned(const std::string& text, Int* out) {
  // A leading minus is refused, since strtoull would accept it and negate the value.
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  *out = static_cast<Int>(v);
  return *end == '\0';
}

bool DecodeReader(const std::string& line, TReaderStatus* r) {
  const std::vector<std::string> f = Split(line, '\t');
  // Fifteen fields in EncodeStatus order: terminal, port, address, faulty flag, faulty-since, the
  // nine counters in fields 5 to 13, and the last card in field 14.
  if (f.size() != 15) return false;
  r->Terminal = f[0];
  uint32_t port = 0, address = 0, faulty = 0;
  uint64_t* counts[] = {&r->Exchanges, &r->Answered, &r->Timeouts, &r->FrameErrors, &r->NewCards,
                        &r->Repeats,   &r->Allowed,  &r->Denied,   &r->NotStored};
  bool ok = ParseUnsigned(f[1], &port) && ParseUnsigned(f[2], &address) &&
            ParseUnsigned(f[3], &faulty) && ParseDouble(f[4], &r->FaultySince) &&
            ParseDouble(f[14], &r->LastCard);
  // Stops at the first field that fails; DecodeStatus then drops the partly filled record.
  for (size_t i = 0; i < 9 && ok; ++i) ok = ParseUnsigned(f[5 + i], counts[i]);
  r->Port = static_cast<int32_t>(port);
  r->Address = static_cast<int32_t>(address);
  r->Faulty = faulty != 0;
  return ok;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", b);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonTime(TDateTime value) {
  const std::string iso = IsoDateTime(value);
  return iso.empty() ? "null" : JsonString(iso);
}

// Display width of UTF-8 text: one column per character.
size_t Width(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "Tür" is four bytes but
    // has width 3.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

std::string StatusFileOf(const std::string& lock_path) {
  const size_t slash = lock_path.find_last_of('/');
  const size_t dot = lock_path.find_last_of('.');
  // A dot counts only inside the last path component and not as its first character: "/run/a.lock"
  // gives "/run/a.status", "/a.b/lock" gives "/a.b/lock.status", and "/x/.lock" gives
  // "/x/.lock.status".
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (has_ext ? lock_path.substr(0, dot) : lock_path) + ".status";
}

std::string IsoDateTime(TDateTime value) {
  DateTimeParts t;
  // Zero stands for no time at all, so it yields the empty text just like an undecodable value.
  if (value == 0 || !TryDecodeDateTime(value, &t)) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

std::string EncodeStatus(const TStationStatus& status) {
  std::ostringstream out;
  out << kHeader << "\nstate=" << Flat(status.State) << "\nupdated=" << Number(status.Updated)
      << "\n";
  for (const TReaderStatus& r : status.Readers) {
    out << kReaderKey << Flat(r.Terminal) << '\t' << r.Port << '\t' << r.Address << '\t'
        << (r.Faulty ? 1 : 0) << '\t' << Number(r.FaultySince);
    for (uint64_t v : {r.Exchanges, r.Answered, r.Timeouts, r.FrameErrors, r.NewCards, r.Repeats,
                       r.Allowed, r.Denied, r.NotStored})
      out << '\t' << v;
    out << '\t' << Number(r.LastCard) << "\n";
  }
  return out.str();
}

// Lines after the header may come in any order, and unknown lines are skipped; a repeated state=
// line wins over an earlier one. Both state= and updated= are required, and *status is written
// only once everything has parsed.
bool DecodeStatus(const std::string& text, TStationStatus* status) {
  TStationStatus s;
  std::vector<std::string> lines = Split(text, '\n');
  if (lines.empty() || lines[0] != kHeader) return false;
  bool have_state = false, have_updated = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    if (line.rfind("state=", 0) == 0) {
      s.State = line.substr(6);
      have_state = true;
    } else if (line.rfind("updated=", 0) == 0) {
      if (!ParseDouble(line.substr(8), &s.Updated)) return false;
      have_updated = true;
    } else if (line.rfind(kReaderKey, 0) == 0) {
      TReaderStatus r;
      if (!DecodeReader(line.substr(sizeof kReaderKey - 1), &r)) return false;
      s.Readers.push_back(r);
    }
  }
  if (!have_state || !have_updated) return false;
  *status = std::move(s);
  return true;
}

bool WriteStatusFile(const std::string& path, const TStationStatus& status) {
  const std::string scratch = path + ".tmp";
  const std::string text = EncodeStatus(status);
  platform::File file;
  size_t written = 0;
  // A short write or a failing Close counts as failure, just like a failed Create or Write.
  bool ok = file.Create(scratch) == platform::kErrNone &&
            file.Write(text.data(), text.size(), &written) == platform::kErrNone &&
            written == text.size() && file.Close() == platform::kErrNone;
  if (ok) ok = platform::ReplaceFile(scratch, path) == platform::kErrNone;
  // On any failure the scratch file is removed, so no stale .tmp file is left beside the status
  // file.
  if (!ok) platform::DeleteFile(scratch);
  return ok;
}

void RemoveStatusFile(const std::string& path) { platform::DeleteFile(path); }

std::string StatusTable(const TStationStatus& status) {
  const std::vector<std::string> head = {"Terminal", "Port",   "Addr", "Faulty since", "Exchanges",
                                         "Answered", "Timeouts", "Frame errors", "New cards",
                                         "Repeats", "Allowed", "Denied", "Not stored", "Last card"};
  std::vector<std::vector<std::string>> rows = {head};
  for (const TReaderStatus& r : status.Readers) {
    // The fault time is shown only while the reader is faulty; a sound reader shows "-".
    std::vector<std::string> row = {r.Terminal, std::to_string(r.Port), std::to_string(r.Address),
                                    r.Faulty ? IsoDateTime(r.FaultySince) : "-"};
    for (uint64_t v : {r.Exchanges, r.Answered, r.Timeouts, r.FrameErrors, r.NewCards, r.Repeats,
                       r.Allowed, r.Denied, r.NotStored})
      row.push_back(std::to_string(v));
    const std::string last = IsoDateTime(r.LastCard);
    row.push_back(last.empty() ? "-" : last);
    rows.push_back(std::move(row));
  }
  // Widths are measured over every row, the header included, so each column is as wide as its
  // longest cell; every row has the header's 14 columns.
  std::vector<size_t> widths(head.size(), 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Width(row[c]));

  std::string out = "State:   " + status.State + "\nUpdated: " + IsoDateTime(status.Updated) + "\n\n";
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      const std::string pad(widths[c] - Width(row[c]), ' ');
      // Names and times to the left, numbers to the right.
      const bool left = c == 0 || c == 3 || c + 1 == row.size();
      if (c > 0) line += "  ";
      line += left ? row[c] + pad : pad + row[c];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

std::string StatusJson(const TStationStatus& status) {
  std::string out = "{\"state\": " + JsonString(status.State) +
                    ", \"updated\": " + JsonTime(status.Updated) + ", \"readers\": [";
  for (size_t i = 0; i < status.Readers.size(); ++i) {
    const TReaderStatus& r = status.Readers[i];
    char nums[512];
    std::snprintf(nums, sizeof nums,
                  "\"port\": %d, \"address\": %d, \"faulty\": %s, \"exchanges\": %" PRIu64
                  ", \"answered\": %" PRIu64 ", \"timeouts\": %" PRIu64
                  ", \"frame_errors\": %" PRIu64 ", \"new_cards\": %" PRIu64
                  ", \"repeats\": %" PRIu64 ", \"allowed\": %" PRIu64 ", \"denied\": %" PRIu64
                  ", \"not_stored\": %" PRIu64,
                  r.Port, r.Address, r.Faulty ? "true" : "false", r.Exchanges, r.Answered,
                  r.Timeouts, r.FrameErrors, r.NewCards, r.Repeats, r.Allowed, r.Denied,
                  r.NotStored);
    out += std::string(i > 0 ? ", " : "") + "{\"terminal\": " + JsonString(r.Terminal) + ", " +
           nums + ", \"last_card\": " + JsonTime(r.LastCard) +
           ", \"faulty_since\": " + JsonTime(r.Faulty ? r.FaultySince : 0) + "}";
  }
  return out + "]}\n";
}
