#include "tools/korterm-data/DataCollect.h"

#include <ostream>

#include "common/UCodePage.h"
#include "common/UErrors.h"
#include "data/CBuchung.h"
#include "platform/File.h"

namespace korterm_data {
namespace {

constexpr int64_t kRecord = static_cast<int64_t>(TBookings::kRecordSize);

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind(platform::kPathSeparator);
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Opens the booking file and takes its lock, as the booking writer does; a file
// renamed or deleted while this waited is opened again by its name.
// *missing tells that there is no file.
int OpenLocked(const std::string& path, platform::File* file, bool* missing) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int rc = file->OpenReadWrite(path);
    *missing = rc == platform::kErrFileNotFound;
    if (*missing) return platform::kErrNone;
    bool same = false;
    if (rc == platform::kErrNone) rc = file->Lock();
    if (rc == platform::kErrNone) rc = file->IsAt(path, &same);
    if (rc != platform::kErrNone || same) return rc;
    file->Close();
  }
  return platform::kErrSharing;
}

// Appends `bytes` to `dest` and syncs it; on failure takes the append back.
int Append(const std::string& dest, const std::string& bytes) {
  platform::File out;
  bool created = false;
  int rc = out.OpenReadWrite(dest);
  if (rc == platform::kErrFileNotFound) {
    rc = out.CreateNew(dest);
    created = rc == platform::kErrNone;
  }
  if (rc != platform::kErrNone) return rc;
  int64_t size = 0;
  size_t written = 0;
  rc = out.Size(&size);
  if (rc == platform::kErrNone) rc = out.Seek(size);
  if (rc == platform::kErrNone) rc = out.Write(bytes.data(), bytes.size(), &written);
  if (rc == platform::kErrNone) rc = out.Sync();
  if (rc == platform::kErrNone && created) rc = platform::SyncDirectory(FolderOf(dest));
  if (rc != platform::kErrNone) {
    out.Truncate(size);
    out.Close();
    if (created) platform::DeleteFile(dest);
  }
  return rc;
}

// Takes a finished append back when the booking file could not be emptied.
void Unappend(const std::string& dest, int64_t length) {
  platform::File out;
  int64_t size = 0;
  if (out.OpenReadWrite(dest) != platform::kErrNone || out.Size(&size) != platform::kErrNone) {
    return;
  }
  out.Truncate(size - length);
  out.Sync();
}

}  // namespace

int Collect(const std::string& file, const std::string& dest, std::ostream& err) {
  auto fail = [&err](const std::string& path, int rc) {
    err << path << ": " << Cp1252ToUtf8(IoErrorMessage(rc)) << "\n";
    return 1;
  };
  platform::File in;
  bool missing = false;
  int rc = OpenLocked(file, &in, &missing);
  if (rc != platform::kErrNone) return fail(file, rc);
  if (missing) return 0;

  // The lock is held from here until `in` closes: no booking is written meanwhile.
  int64_t size = 0;
  rc = in.Size(&size);
  std::string content(static_cast<size_t>(size), '\0');
  size_t got = 0;
  if (rc == platform::kErrNone) rc = in.Read(content.data(), content.size(), &got);
  if (rc == platform::kErrNone && got != content.size()) rc = platform::kErrIoDevice;
  if (rc != platform::kErrNone) return fail(file, rc);
  if (size == 0) return 0;

  const std::string records = content.substr(0, static_cast<size_t>(size / kRecord * kRecord));
  if (!records.empty()) {
    rc = Append(dest, records);
    if (rc != platform::kErrNone) return fail(dest, rc);
  }
  rc = in.Truncate(0);
  if (rc == platform::kErrNone) {
    rc = in.Sync();
    // The emptied file may not be on disk: write the old content back.
    size_t written = 0;
    if (rc != platform::kErrNone && in.Seek(0) == platform::kErrNone) {
      in.Write(content.data(), content.size(), &written);
    }
  }
  if (rc != platform::kErrNone) {
    // The records stay in the booking file only.
    if (!records.empty()) Unappend(dest, static_cast<int64_t>(records.size()));
    return fail(file, rc);
  }
  return 0;
}

}  // namespace korterm_data
