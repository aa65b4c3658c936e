// The virtual camera's side of the link: every method of the control interface answered from the
// profile and the card (CameraService), and one connection's frames with the reply cache
// (Responder). Moves no bytes itself; vcam/serve.h puts it on a line.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/camlink.h"
#include "vcam/cardstore.h"
#include "vcam/media.h"
#include "vcam/profile.h"
#include "vcam/records.h"

namespace vcam {

// Every method of the control interface, answered from the profile and the card.
class CameraService {
 public:
  CameraService(const Profile& profile, Properties properties, const std::filesystem::path& card);
  // The reply to one request: flags (reply, error, short reply) and payload.
  void Answer(const qv::camlink::Frame& request, uint8_t* flags, std::vector<uint8_t>* payload);
  // The line rate the PC announced when it opened the link (0 when it named none).
  uint32_t rate() const { return rate_; }
  CardStore& card() { return card_; }
  // Seconds between StartCapture and the new picture on the card (default 2).
  void SetCaptureDelay(double seconds) { captureDelay_ = seconds; }
  // The steady clock that every capture deadline is read from (std::chrono::steady_clock::now
  // unless a test moves time on by itself).
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  void SetServerClock(Clock clock) { now_ = std::move(clock); }
  // Takes every picture of the capture under way that has fallen due, each dated by its own due
  // time; called before every request.
  void FinishCapture();
  // Work a request leaves to be done off the line: it makes the reply's flags and payload from
  // what the request gathered and the card's files, and touches nothing that requests change, so
  // that it may run on another thread while the service answers other connections.
  using Later = std::function<void(uint8_t* flags, std::vector<uint8_t>* payload)>;
  // With work left for later, Answer leaves a thumbnail's reading and decoding undone (its reply
  // empty) and hands them over through TakeLater; without, every request is answered whole, at
  // once.
  void SetWorkLater(bool on) { workLater_ = on; }
  bool TakeLater(Later* work);

 private:
  // One request being answered: its method and payload to read, the reply payload to write.
  struct Call {
    Call(const qv::camlink::Frame& request, std::vector<uint8_t>* reply)
        : method(request.method), in(request.payload.data(), request.payload.size()), out(reply),
          reply(reply) {}
    uint8_t method;
    qv::camlink::Reader in;
    qv::camlink::Writer out;
    std::vector<uint8_t>* reply;
    bool shortReply = false;  // Exchange: the command's reply is only its empty head
  };
  // Each method's handler: 0 with the reply written, or a link result code. The table that
  // chooses them by method number is kMethods in camera_service.cpp.
  using Handler = int32_t (CameraService::*)(Call& call);
  struct MethodHandler {
    qv::camlink::Method method;
    Handler handler;
  };
  static const MethodHandler kMethods[];

  int32_t OpenLink(Call& call);
  int32_t QueryClockFlag(Call& call);
  int32_t ReadIdentity(Call& call);
  int32_t ReadStatusRecord(Call& call);
  int32_t GetProperty(Call& call);
  int32_t SetProperty(Call& call);
  int32_t CommitProperty(Call& call);
  int32_t ResetProperty(Call& call);
  int32_t StartCapture(Call& call);
  int32_t CaptureControl(Call& call);
  int32_t TakeValue(Call& call);  // SendClosingValue
  int32_t ListStoredObjects(Call& call);
  int32_t ListNewObjects(Call& call);
  int32_t ListExtraObjects(Call& call);
  int32_t ReadObjectInfo(Call& call);
  int32_t DeleteObject(Call& call);
  int32_t ReadThumbnailData(Call& call);
  int32_t PrepareFolder(Call& call);
  int32_t PlaceInFolder(Call& call);
  int32_t GetClock(Call& call);
  int32_t SetClock(Call& call);
  int32_t ApplyToObject(Call& call);
  int32_t Exchange(Call& call);

  Profile profile_;
  Properties properties_;
  CardStore card_;
  uint32_t rate_ = 0;
  std::filesystem::path dir_;  // the camera's folder, where its profile is kept
  // A capture under way: a still waiting for its delay, or a time-lapse series.
  struct Capture {
    bool series = false;
    std::chrono::steady_clock::time_point due;  // the next picture's
    int left = 1;                               // pictures still to take
    std::chrono::seconds interval{0};           // series: between its pictures
    PictureSize size{};                         // series: the size it was started with
    std::string folder;                         // series: chosen with its first picture
  };
  // Writes one picture taken at `taken` into folder and hands it over as a new object; false
  // when the card's picture numbers are used up.
  bool TakePicture(const std::string& folder, PictureSize size, const std::tm& taken);
  PictureSize SizeOf(uint32_t property) const;

  double captureDelay_ = 2;
  Clock now_ = &std::chrono::steady_clock::now;
  std::optional<Capture> capture_;
  bool workLater_ = false;
  Later later_;  // the last request's work left for later, until taken
};

// One connection's frames: finds requests in the bytes received, answers each once, and answers
// a repeated request (same sequence number, method and CRC) from the cache without running it
// again. An OpenLink request is always run, and clears the cache. A request whose work the
// service left for later (CameraService::SetWorkLater) holds the connection: nothing after it is
// answered, and no waiting bytes are given up, until Finish hands its reply in, which is cached
// like any other.
class Responder {
 public:
  using Trace = std::function<void(bool reply, const qv::camlink::Frame& frame,
                                   const std::vector<uint8_t>& bytes)>;
  Responder(CameraService* service, Trace trace = {}) : service_(service), trace_(std::move(trace)) {}
  // Feeds received bytes; appends the reply frames to out.
  void Receive(const uint8_t* data, size_t size, std::vector<uint8_t>* out);
  // The same in steps, so that each reply can be sent before the next request is run: Feed
  // takes bytes, AnswerNext appends the reply to the next complete request (false when none is
  // complete).
  void Feed(const uint8_t* data, size_t size);
  bool AnswerNext(std::vector<uint8_t>* out);
  // Bytes of a frame that has not come whole wait for more (while a reply is being worked out,
  // whole frames wait behind it: nothing is pending then).
  bool Pending() const { return !waiting_ && parser_.Buffered() > 0; }
  // A request's work left for later: TakeWork hands it over once (empty when there is none),
  // Finish appends the reply it made and lets the connection's next requests be answered.
  bool Waiting() const { return waiting_; }
  CameraService::Later TakeWork() { return std::exchange(work_, {}); }
  void Finish(uint8_t flags, std::vector<uint8_t> payload, std::vector<uint8_t>* out);
  // Gives up the frame that has not come whole: its first byte is dropped and the search for a
  // frame starts again after it.
  void GiveUpPending();
  void Reset();
  // A script that may answer a request itself: true with *flags and *payload written, false to
  // let the service answer. Replies it gives are cached and repeated like any other. The tests'
  // cameras use it to send what no card would give.
  using Script = std::function<bool(const qv::camlink::Frame& request, uint8_t* flags,
                                    std::vector<uint8_t>* payload)>;
  void SetScript(Script script) { script_ = std::move(script); }
  uint64_t answeredFromCache = 0;

 private:
  CameraService* service_;
  Trace trace_;
  Script script_;
  qv::camlink::FrameParser parser_;
  bool cached_ = false;
  uint8_t cachedSeq_ = 0, cachedMethod_ = 0;
  uint32_t cachedCrc_ = 0;
  std::vector<uint8_t> cachedReply_;
  // The request whose reply is being worked out elsewhere, and its work until taken.
  bool waiting_ = false;
  qv::camlink::Frame waitingFor_;
  CameraService::Later work_;

  // Encodes the reply to request into *reply, traces and caches it.
  void Reply(const qv::camlink::Frame& request, uint8_t flags, std::vector<uint8_t>& payload,
             std::vector<uint8_t>* reply);
};

}  // namespace vcam
