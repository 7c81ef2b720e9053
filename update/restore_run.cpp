#include "update/restore_run.h"

#include "handset/session.h"
#include "update/backup_run.h"
#include "update/engine_texts.h"
#include "update/handset_backup.h"

namespace velmora {
namespace {

bool OnlyEelite(const std::vector<MapBlock>& blocks, const RestoreIdentity& identity) {
  if (identity.exact && (!identity.absent.empty() || !identity.ranges.empty())) return false;
  for (const MapBlock& block : blocks)
    if (block.area != kAreaEelite) return false;
  return true;
}

// What exists beyond the numbers the backup asked for, up to what a backup would ask for now:
// blocks made since, which the backup could not have named as absent.
std::vector<BlockRef> BeyondTheBackup(const std::vector<BackupRange>& ranges, uint16_t highest) {
  std::vector<BlockRef> beyond;
  for (const BlockRef& ref : BackupBlockRefs(highest)) {
    bool asked = false;
    for (const BackupRange& r : ranges)
      asked = asked || (r.area == ref.area && ref.number >= r.first && ref.number <= r.last);
    if (!asked) beyond.push_back(ref);
  }
  return beyond;
}

}  // namespace

const char* RestoredText(const std::vector<MapBlock>& blocks, const RestoreIdentity& identity) {
  return OnlyEelite(blocks, identity) ? texts::kRestoredText : texts::kStoreRestoredText;
}

const char* RestoreFailedText(const std::vector<MapBlock>& blocks, const RestoreIdentity& identity) {
  return OnlyEelite(blocks, identity) ? texts::kRestoreFailedText : texts::kStoreRestoreFailedText;
}

RunResult RestoreRun(Reporting& report, UpdateOperations& ops, const std::string& path,
                     const std::vector<MapBlock>& blocks, const RestoreIdentity& identity) {
  RunResult result;
  std::string imei;
  if (!OpenRun(report, ops, &result, &imei)) return result;
  if (!result.error.empty()) return CloseRun(ops, std::move(result));
  // A handset that answers no IMEI cannot be shown to be the one a backup names.
  const std::string connected = IsImei(imei) ? imei : kUnknownImei;
  const bool foreign = !identity.imei.empty() && identity.imei != kUnknownImei &&
                       identity.imei != connected;
  if (foreign && !identity.otherHandset) {
    // Another handset's settings would overwrite this one's: nothing is written.
    report.Log(texts::OtherHandsetRefused(path, identity.imei, connected));
    report.RefreshLog();
    result.error = texts::kRestoreOtherHandsetText;
    return CloseRun(ops, std::move(result));
  }
  if (foreign) report.Log(texts::OtherHandsetOnPurpose(identity.imei, connected));
  report.Log(texts::Restoring(blocks.size(), path));
  report.RefreshLog();
  bool back = ops.RestoreBlocks(blocks);
  if (back && identity.exact && !identity.absent.empty()) {
    report.Log(texts::DeletingAbsent(identity.absent.size()));
    report.RefreshLog();
    back = ops.DeleteBlocks(identity.absent);
  }
  if (back && identity.exact && !identity.ranges.empty()) {
    // Blocks made above the highest number of the backup's time were never named in it: the
    // handset says again how far its numbers go, and what lies beyond the backup goes.
    uint16_t highest = 0;
    back = ops.HighestBlock(&highest);
    const std::vector<BlockRef> beyond = back ? BeyondTheBackup(identity.ranges, highest)
                                              : std::vector<BlockRef>();
    if (!beyond.empty()) {
      report.Log(texts::DeletingBeyond(highest));
      report.RefreshLog();
      back = ops.DeleteBlocks(beyond);
    }
  }
  if (back) {
    report.Log(std::string(RestoredText(blocks, identity)) + "\r\n");
    report.RefreshLog();
  } else {
    result.error = RestoreFailedText(blocks, identity);
  }
  return CloseRun(ops, std::move(result));
}

}  // namespace velmora
