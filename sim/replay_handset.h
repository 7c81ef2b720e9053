// A recorded session played back as the far end of the line (velmora-sim --replay): it takes
// the host's bytes and line changes and compares them, step by step, with what the host did in
// the recording (wire/recording.h); once the host has done a step, the answers that followed it
// go out at the recorded pacing, counted from the moment the host finished the step here.
//
// What the far end of a line can see is compared: the bytes the host writes, the line's framing
// and its DTR and RTS, the port's opening and closing. Time-outs and purges stay on the host's
// side of the line and are not. At the first difference the replay stops answering and
// departure() says where: the event, its time in the recording and here, what was expected and
// what came. A host that does nothing for kPatienceUs past a step's recorded time departs too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/line_end.h"
#include "wire/recording.h"

namespace velmora::sim {

class ReplayHandset final : public LineEnd {
 public:
  // How long past its recorded time the replay waits for the host's next step, and for the
  // first open of the port.
  static constexpr int64_t kPatienceUs = 10'000'000;
  static constexpr int64_t kFirstOpenPatienceUs = 60'000'000;

  explicit ReplayHandset(const std::vector<wire::Event>& events);

  void SetLine(const LineState& line, int64_t tUs) override;
  void Receive(uint8_t byte, const LineState& line, int64_t tUs) override;
  void AdvanceTo(int64_t tUs) override;
  bool AcquirePort() override;
  void ReleasePort() override;
  // The recording's device failed here (a pulled cable): the port fails from then on.
  bool LineDropped() const override { return dropped_; }

  bool Departed() const { return !departure_.empty(); }
  const std::string& departure() const { return departure_; }
  // Every step played and the port closed.
  bool Finished() const { return !portOpen_ && next_ == steps_.size(); }
  // Steps of the recording the host has done so far, and in all.
  size_t stepsDone() const { return next_; }
  size_t stepCount() const { return steps_.size(); }

 private:
  enum class StepKind : uint8_t { Open, Close, Line, Bytes, Answer, Drop };
  struct Step {
    StepKind kind;
    int64_t us = 0;    // in the recording
    size_t event = 0;  // its event, counted from 1
    int line = 0;      // its line in the file
    LineState target;  // Line: the line after it
    std::vector<uint8_t> bytes;  // Bytes, Answer
  };

  void Build(const std::vector<wire::Event>& events);
  // The answers after the host's last step go out; line steps the line already meets are done.
  void PlayOn();
  void StepDone(int64_t tUs);
  // The host did `what` where the next step wanted something else: the replay stops.
  void Depart(int64_t tUs, const std::string& received);
  std::string Expected() const;
  static std::string LineText(const LineState& line);
  bool Waiting() const;

  std::vector<Step> steps_;
  size_t next_ = 0;
  std::string departure_;
  bool portOpen_ = false;
  bool dropped_ = false;
  bool lineKnown_ = false;  // the line as the port opened is taken as it is
  // The host let DTR and RTS go where the recording has another step: a close on its way.
  bool droppedLines_ = false;
  int64_t droppedUs_ = 0;
  LineState line_;
  size_t bytesMatched_ = 0;
  std::vector<uint8_t> received_;  // of the step under way
  // The host's last step: when it happened here, and in the recording.
  int64_t anchorUs_ = 0;
  int64_t anchorRecordedUs_ = 0;
  bool anchored_ = false;
  int64_t startUs_ = 0;  // the first open here
  bool started_ = false;
  int64_t nowUs_ = 0;
};

}  // namespace velmora::sim
