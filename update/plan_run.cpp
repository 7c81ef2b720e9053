#include "update/plan_run.h"

#include "update/engine.h"
#include "update/engine_texts.h"
#include "update/store_codes.h"

namespace velmora {
namespace {

// "new block, 45 bytes" / "45 bytes, as before" / "100 -> 120 bytes"; the version when it changes.
std::string SizeChange(const HandsetSurvey::Existing* old, const MapBlock& b) {
  const unsigned size = static_cast<uint16_t>(b.size);
  if (old == nullptr) return FormatText(texts::kPlanNewBlock, size);
  std::string text = old->size == size ? FormatText(texts::kPlanSameSize, size)
                                       : FormatText(texts::kPlanSizeChange, unsigned{old->size}, size);
  if (old->version != b.version)
    text += FormatText(texts::kPlanVersionChange, unsigned{old->version}, unsigned{b.version});
  return text;
}

}  // namespace

Plan PlanBlocks(const MapBlock* blocks, const MapInfo& info, const uint32_t* flags,
                const HandsetSurvey& survey) {
  Plan plan;
  // Free space now, and free space if the area were compacted now.
  int64_t freeNow = survey.freeSpace;
  int64_t freeCompacted = survey.compactedSpace;
  // What the handset holds as the plan goes on: a block written earlier in the map counts.
  auto existing = survey.existing;
  for (int32_t i = 0; i < info.blockCount; ++i) {
    const MapBlock& b = blocks[i];
    BlockPlan step;
    step.number = b.number;
    const std::string head = FormatText(texts::kPlanBlockHead, b.number, AreaName(b.area));
    if (flags[i] == 0) {
      step.line = head + texts::kPlanNothing;
      plan.blocks.push_back(step);
      continue;
    }
    StoreArea area = StoreArea::Eelite;
    const bool hasArea = StoreAreaOf(b.area, &area);
    const auto key = std::make_pair(b.area, b.number);
    const auto found = existing.find(key);
    const HandsetSurvey::Existing* old = found == existing.end() ? nullptr : &found->second;
    const bool eelite = hasArea && area == StoreArea::Eelite;
    const uint32_t cost = static_cast<uint32_t>(static_cast<uint16_t>(b.size)) + protocol::kBlockOverhead;
    const uint32_t oldCost = old == nullptr ? 0 : old->size + protocol::kBlockOverhead;
    std::string what;
    switch (b.operation) {
      case kOpWrite: what = texts::kPlanWrite + SizeChange(old, b); break;
      case kOpCreate: what = texts::kPlanCreate + SizeChange(old, b); break;
      case kOpDelete: what = old ? FormatText(texts::kPlanDeleteSize, unsigned{old->size}) : texts::kPlanDelete; break;
      case kOpDeleteCreate:
        what = texts::kPlanDeleteCreate + SizeChange(old, b);
        break;
      default: what = FormatText(texts::kPlanNoAction, unsigned{b.operation}); break;
    }
    std::string problem;
    const bool acts = b.operation == kOpWrite || b.operation == kOpCreate ||
                      b.operation == kOpDelete || b.operation == kOpDeleteCreate;
    if (acts && !hasArea) {
      problem = FormatText(texts::kPlanNoArea, unsigned{b.area});
    } else if (acts && survey.unknown.count(key) != 0) {
      what += FormatText(texts::kPlanExistenceUnknown,
                     StatusText(static_cast<int32_t>(survey.unknown.at(key))));
    } else if ((b.operation == kOpDelete || b.operation == kOpDeleteCreate) && old == nullptr) {
      problem = texts::kPlanNoSuchBlock;
    } else if (eelite && b.operation != kOpDelete && acts &&
               static_cast<uint16_t>(b.number) > survey.highestBlock) {
      problem = FormatText(texts::kPlanAboveHighest, unsigned{survey.highestBlock});
    }

    // The Eelite room: only a write tests it (and compacts the area first when short); a
    // create spends it without a test, a delete gives nothing back until the area is compacted.
    if (eelite && problem.empty()) {
      if (b.operation == kOpWrite) {
        if (freeNow <= static_cast<int64_t>(cost)) {
          step.collectBefore = true;
          ++plan.collections;
          freeNow = freeCompacted;
          if (freeNow <= static_cast<int64_t>(cost)) problem = texts::kPlanNoRoomAfterCollection;
        }
      }
      // A create is sent without a test: a handset without the room refuses it.
      if ((b.operation == kOpCreate || b.operation == kOpDeleteCreate) && freeNow < cost)
        problem = texts::kPlanNoRoomForCreate;
      if (b.operation != kOpDelete && problem.empty()) {
        freeNow -= cost;
        freeCompacted -= static_cast<int64_t>(cost) - oldCost;
      } else if (b.operation == kOpDelete) {
        freeCompacted += oldCost;
      }
    }
    if (problem.empty()) {
      if (b.operation == kOpDelete) {
        existing.erase(key);
      } else if (acts) {
        existing[key] = {static_cast<uint16_t>(b.size), b.version};
      }
    }
    step.line = head + what;
    if (!problem.empty()) {
      step.line += texts::kPlanWouldFail + problem;
      step.wouldFail = true;
      plan.anyFailure = true;
    }
    plan.blocks.push_back(step);
  }
  return plan;
}

RunResult PlanRun(Reporting& report, UpdateOperations& ops, BlockStore& store,
                  const std::function<LinkHandle()>& handle, const char* mapText) {
  RunResult result;
  LoadedMap map;
  if (!OpenMapRun(report, ops, mapText, {}, &map, &result)) return result;
  std::string& error = result.error;
  HandsetSurvey survey;
  bool fits = false;
  if (error.empty()) {
    fits = ops.CheckProduct(map.info);
    const LinkHandle h = handle();
    uint32_t freeSpace = 0;
    uint32_t second = 0;
    if (store.GetMaxSpaceValues(h, &freeSpace, &second) == 0 ||
        store.GetMaxLogicalBlock(h, &survey.highestBlock) == 0) {
      error = FormatText(texts::kErrFreeSpace, StatusText(static_cast<int32_t>(store.LastBlockStoreStatus())));
    }
    survey.freeSpace = freeSpace;
    survey.compactedSpace = second;
    for (int32_t i = 0; error.empty() && i < map.info.blockCount; ++i) {
      const MapBlock& b = map.blocks[static_cast<size_t>(i)];
      StoreArea area = StoreArea::Eelite;
      if (map.flags[static_cast<size_t>(i)] == 0 || !StoreAreaOf(b.area, &area)) continue;
      const auto key = std::make_pair(b.area, b.number);
      if (survey.existing.count(key) != 0 || survey.unknown.count(key) != 0) continue;
      HandsetSurvey::Existing found;
      if (store.BlockExists(h, area, static_cast<uint16_t>(b.number), &found.size, &found.version) != 0)
        survey.existing[key] = found;
      else if (store.LastBlockStoreStatus() != kStatusNoBlock)
        survey.unknown[key] = store.LastBlockStoreStatus();
    }
  }

  if (error.empty()) {
    report.Log(FormatText(texts::kPlanHead, static_cast<int>(ops.HardwareProduct()), survey.freeSpace,
                          survey.compactedSpace, unsigned{survey.highestBlock}));
    const Plan plan = PlanBlocks(map.blocks.get(), map.info, map.flags.get(), survey);
    for (const BlockPlan& step : plan.blocks) {
      if (step.collectBefore) report.Log(texts::kPlanCollectionHere);
      report.Log(step.line + "\r\n");
    }
    report.Log(plan.collections == 0 ? std::string(texts::kPlanNoCollection)
                                     : FormatText(texts::kPlanCollections, plan.collections));
    if (plan.anyFailure) report.Log(texts::kPlanSomeFail);
    if (fits)
      report.Log(texts::kPlanFits);
    else
      error = WrongMapping(report, map.info, static_cast<int>(ops.HardwareProduct()));
    report.RefreshLog();
  }
  return CloseRun(ops, std::move(result));
}

}  // namespace velmora
