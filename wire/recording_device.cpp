#include "wire/recording_device.h"

#include <utility>

namespace velmora::wire {

namespace {

class RecordingDevice final : public SerialDevice {
 public:
  RecordingDevice(std::unique_ptr<SerialDevice> inner, WireRecorder& recorder)
      : inner_(std::move(inner)), recorder_(recorder) {}
  ~RecordingDevice() override {
    inner_.reset();  // closed first: the close is the moment the device has let the port go
    recorder_.Note(Make(EventKind::Close, false));
  }
  RecordingDevice(const RecordingDevice&) = delete;
  RecordingDevice& operator=(const RecordingDevice&) = delete;

  bool SetConfig(const SerialConfig& config) override {
    const bool ok = inner_->SetConfig(config);
    Event e = Make(EventKind::Config, !ok);
    e.config = config;
    recorder_.Note(std::move(e));
    return ok;
  }
  bool GetConfig(SerialConfig* config) override { return inner_->GetConfig(config); }
  // The link sets its time-outs around nearly every call: only a change is worth a line.
  bool SetTimeouts(const SerialTimeouts& timeouts) override {
    const bool ok = inner_->SetTimeouts(timeouts);
    if (ok && haveTimeouts_ && timeouts == timeouts_) return ok;
    Event e = Make(EventKind::Timeouts, !ok);
    e.timeouts = timeouts;
    recorder_.Note(std::move(e));
    if (ok) {
      timeouts_ = timeouts;
      haveTimeouts_ = true;
    }
    return ok;
  }
  // A read that times out with nothing carried nothing over the line: no line for it.
  int Read(uint8_t* buffer, size_t n) override {
    const int got = inner_->Read(buffer, n);
    if (got == 0) return got;
    Event e = Make(EventKind::Rx, got < 0);
    if (got > 0) e.bytes.assign(buffer, buffer + got);
    recorder_.Note(std::move(e));
    return got;
  }
  int Write(const uint8_t* data, size_t n) override {
    const int put = inner_->Write(data, n);
    if (n == 0) return put;
    Event e = Make(EventKind::Tx, put < 0);
    e.bytes.assign(data, data + (put < 0 ? n : static_cast<size_t>(put)));
    if (!e.bytes.empty()) recorder_.Note(std::move(e));
    return put;
  }
  LineResult SetDtr(bool high) override { return Line(EventKind::Dtr, high, inner_->SetDtr(high)); }
  LineResult SetRts(bool high) override { return Line(EventKind::Rts, high, inner_->SetRts(high)); }
  bool Purge() override {
    const bool ok = inner_->Purge();
    recorder_.Note(Make(EventKind::Purge, !ok));
    return ok;
  }
  bool ClearErrors() override { return inner_->ClearErrors(); }

 private:
  static Event Make(EventKind kind, bool failed) {
    Event e;
    e.kind = kind;
    e.failed = failed;
    return e;
  }
  // A port without modem lines refused nothing: the request is written as the host made it.
  LineResult Line(EventKind kind, bool high, LineResult result) {
    Event e = Make(kind, result == LineResult::Failed);
    e.high = high;
    recorder_.Note(std::move(e));
    return result;
  }

  std::unique_ptr<SerialDevice> inner_;
  WireRecorder& recorder_;
  SerialTimeouts timeouts_;
  bool haveTimeouts_ = false;
};

}  // namespace

class RecordingOpener final : public DeviceOpener {
 public:
  RecordingOpener(DeviceOpener& inner, WireRecorder& recorder) : inner_(inner), recorder_(recorder) {}

  std::unique_ptr<SerialDevice> Open(const std::string& portName) override {
    std::unique_ptr<SerialDevice> device = inner_.Open(portName);
    if (!device) return device;
    {
      std::lock_guard<std::mutex> lock(recorder_.mutex_);
      if (recorder_.portOpen_) {
        // A second port at once would mix two lines in one file: it goes unrecorded, and the
        // recording says it stopped being the whole story.
        if (recorder_.failure_.empty())
          recorder_.failure_ = "a second port (" + portName + ") opened while one was recorded; it is not in " +
                               recorder_.path_;
        return device;
      }
      recorder_.portOpen_ = true;
    }
    Event e;
    e.kind = EventKind::Open;
    e.port = portName;
    recorder_.Note(std::move(e));
    return std::make_unique<RecordingDevice>(std::move(device), recorder_);
  }
  OpenError LastOpenError() const override { return inner_.LastOpenError(); }

 private:
  DeviceOpener& inner_;
  WireRecorder& recorder_;
};

bool WireRecorder::Open(const std::string& path, std::string* why) {
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = path;
  startUs_ = clock_.NowUs();
  if (!file_.Open(path, why)) return false;
  if (file_.Write(HeaderLine())) return true;
  *why = path + ": cannot write the recording's first line";
  file_.Close();
  return false;
}

std::unique_ptr<DeviceOpener> WireRecorder::WrapOpener(DeviceOpener& inner) {
  return std::make_unique<RecordingOpener>(inner, *this);
}

void WireRecorder::Note(Event event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (event.kind == EventKind::Close) portOpen_ = false;
  if (!file_.is_open()) return;
  event.us = clock_.NowUs() - startUs_;
  ++events_;
  if (file_.Write(FormatEvent(event))) return;
  failure_ = "cannot write " + path_ + " (at event " + std::to_string(events_) +
             "): the recording stops there";
  file_.Close();
}

std::string WireRecorder::failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

}  // namespace velmora::wire
