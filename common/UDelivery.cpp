/*
 * Turns a delivery into a text fingerprint by walking it depth first, with entries sorted by name.
 * TSettleWatch compares successive fingerprints against a tick count to decide when the delivery
 * has stopped changing.
 */
#include "common/UDelivery.h"

#include <algorithm>
#include <vector>

#include "platform/File.h"

namespace {

void Describe(const std::string& name, const platform::DirEntry& e, std::string& out) {
  out += name;
  // The NUL ends the name, so a name cannot run into the kind letter and size that follow.
  out += '\0';
  out += e.is_link ? 'L' : e.is_dir ? 'D' : 'F';
  out += std::to_string(e.size) + ':' + std::to_string(e.mtime_sec) + '.' +
         std::to_string(e.mtime_nsec) + '\n';
}

void DescribeTree(const std::string& dir, const std::string& prefix, std::string& out) {
  std::vector<platform::DirEntry> entries;
  if (platform::ListDir(dir, &entries) != 0) {
    out += prefix + "?\n";  // unreadable now: differs from when it can be read
    return;
  }
  // Sorted so the text depends only on the contents, not on the order in which ListDir reports
  // them.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& e : entries) {
    Describe(prefix + e.name, e, out);
    if (e.is_dir && !e.is_link) {
      DescribeTree(dir + e.name + platform::kPathSeparator, prefix + e.name + platform::kPathSeparator,
                   out);
    }
  }
}

}  // namespace

std::string DeliverySnapshot(const std::string& path) {
  platform::DirEntry top;
  if (platform::FindEntry(path, &top) != 0) return {};
  std::string out;
  Describe(".", top, out);
  if (top.is_dir) {
    std::string dir = path;
    if (dir.back() != platform::kPathSeparator) dir += platform::kPathSeparator;
    DescribeTree(dir, "", out);
  }
  return out;
}

// E.g. a change seen at tick 0xFFFFFF00 with settle_ms 1500 is Settled from tick 0x000004DC on,
// since 0x100 + 0x4DC = 1500.
TSettleWatch::State TSettleWatch::Check(const std::string& path, uint32_t ticks, uint32_t settle_ms) {
  std::string now = DeliverySnapshot(path);
  if (now.empty()) {
    *this = TSettleWatch();
    return State::Missing;
  }
  if (now != snapshot_) {
    // The first snapshot after start or reset does not count as a change.
    changed_ = changed_ || !snapshot_.empty();
    snapshot_ = std::move(now);
    since_ = ticks;
  }
  // Unsigned difference: right across the wrap of the tick counter.
  return ticks - since_ >= settle_ms ? State::Settled : State::Waiting;
}

bool TSettleWatch::TakeWaitNotice() {
  if (!changed_ || noticed_) return false;
  noticed_ = true;
  return true;
}
