#include "update/update_run.h"

#include <new>

#include "handset/block_store.h"
#include "update/engine_texts.h"

namespace velmora {

std::string ReadCheckedMap(Reporting& report, const char* mapText, LoadedMap* map) {
  MapInfo& info = map->info;
  // The map reader writes no message of its own: the buffer logged after its failures holds
  // nothing, or what an earlier run left in it, and the log has always shown that.
  if (!ReadMapInfo(mapText, &info)) {
    report.Log(report.Message().c_str());
    report.Log(texts::kMapInfoUnreadable);
    return texts::kErrMapInfo;
  }
  report.Log(FormatText(texts::kMapFileInfo, info.product, static_cast<unsigned>(info.provider),
                        static_cast<unsigned>(info.mapVersion), info.swVersion, info.time, info.date));
  report.RefreshLog();
  report.Log(info.provider == 0 ? texts::kStandardMapping : texts::kDeltaMapping);
  report.RefreshLog();

  map->blocks.reset(new (std::nothrow) MapBlock[static_cast<size_t>(info.blockCount)]);
  if (!map->blocks) return texts::kErrMemory;

  report.Log(texts::kReadingMapData);
  report.RefreshLog();
  if (!ReadMapBlocks(mapText, map->blocks.get(), info)) {
    report.Log(report.Message().c_str());
    return texts::kErrMapData;
  }
  if (!VerifyMapChecksum(map->blocks.get(), info)) {
    report.Log(report.Message().c_str());
    return texts::kErrChecksum;
  }
  report.Log(texts::kChecksumOk);

  map->flags.reset(new (std::nothrow) uint32_t[static_cast<size_t>(info.blockCount)]());
  if (!map->flags) return texts::kErrMemory;
  return {};
}

bool OpenRun(Reporting& report, UpdateOperations& ops, RunResult* result, std::string* imei) {
  report.EnterPhase(RunPhase::Connecting);
  if (!ops.Connect()) {
    result->outcome = RunOutcome::NotConnected;
    return false;
  }
  char answer[100] = {};
  if (!ops.ReadImei(answer)) {
    result->error = texts::kErrImei;
    return true;
  }
  answer[sizeof answer - 1] = '\0';
  *imei = answer;
  report.Log(texts::ImeiLine(*imei));
  report.RefreshLog();
  return true;
}

bool OpenMapRun(Reporting& report, UpdateOperations& ops, const char* mapText,
                const HandsetGate& gate, LoadedMap* map, RunResult* result) {
  std::string imei;
  if (!OpenRun(report, ops, result, &imei)) return false;
  if (!result->error.empty()) return true;
  if (std::string refused = gate ? gate(imei) : std::string(); !refused.empty()) {
    report.Log(refused);
    report.RefreshLog();
    ops.CloseSession();
    result->outcome = RunOutcome::Skipped;
    while (!refused.empty() && (refused.back() == '\n' || refused.back() == '\r')) refused.pop_back();
    result->error = std::move(refused);
    return false;
  }
  result->error = ReadCheckedMap(report, mapText, map);
  if (result->error.empty()) ops.SelectBlocks(map->flags.get(), map->blocks.get(), map->info);
  return true;
}

RunResult CloseRun(UpdateOperations& ops, RunResult result) {
  ops.CloseSession();
  result.outcome = result.error.empty() ? RunOutcome::Succeeded : RunOutcome::Failed;
  return result;
}

const char* WrongMapping(Reporting& report, const MapInfo& info, int hardwareProduct) {
  report.Log(FormatText(texts::kWrongMapping, info.product, hardwareProduct));
  return texts::kErrProduct;
}

RunResult UpdateRun(Reporting& report, UpdateOperations& ops, const char* mapText,
                    const HandsetGate& gate) {
  RunResult result;
  LoadedMap map;
  if (!OpenMapRun(report, ops, mapText, gate, &map, &result)) return result;
  std::string& error = result.error;
  if (error.empty()) {
    BlockFailure failure;
    if (!ops.CheckProduct(map.info)) {
      report.Log(report.Message().c_str());
      error = WrongMapping(report, map.info, static_cast<int>(ops.HardwareProduct()));
    } else if (!ops.BeforeFirstChange(map.blocks.get(), map.info)) {
      error = texts::kErrUndo;
    } else if (!ops.WriteMapBlocks(map.blocks.get(), map.info, map.flags.get(), &failure)) {
      error = texts::kErrBlocks;
      // The line stays in the buffer after it is logged, as every message line does.
      FormatBlockFailure(failure, &report.Message());
      report.Log(report.Message().c_str());
    } else {
      report.Log(texts::kWritingMapVersion);
      report.RefreshLog();
      if (!ops.WriteMapVersion(map.info)) error = texts::kErrVersion;
    }
  }
  return CloseRun(ops, std::move(result));
}

void FormatBlockFailure(const BlockFailure& failure, MessageBuffer* message) {
  if (failure.interrupted) {
    message->Format(texts::kBlockInterrupted, failure.number);
    return;
  }
  switch (failure.verify) {
    case BlockFailure::Verify::None:
      break;
    case BlockFailure::Verify::CannotRead:
      message->Format(texts::kVerifyCannotRead, failure.number,
                      StatusText(static_cast<int32_t>(failure.status)));
      return;
    case BlockFailure::Verify::Version:
      message->Format(texts::kVerifyVersion, failure.number,
                      static_cast<unsigned>(failure.readValue));
      return;
    case BlockFailure::Verify::Size:
      message->Format(texts::kVerifySize, failure.number, failure.verifyByte,
                      static_cast<unsigned>(failure.readValue));
      return;
    case BlockFailure::Verify::Data:
      message->Format(texts::kVerifyData, failure.number, failure.verifyByte);
      return;
  }
  message->Format(texts::kBlockNotWritten, failure.number,
                  StatusText(static_cast<int32_t>(failure.status)));
}

}  // namespace velmora
