// Command packets and the requests built on them, against the fake control's in-memory card.
#include <gtest/gtest.h>

#include <numeric>

#include "fwloader/protocol/folder_list.h"
#include "fwloader/protocol/listing.h"
#include "fwloader/protocol/result_codes.h"
#include "fwloader/protocol/transfer.h"
#include "link_fake_control.h"

namespace fwltest {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- packets -------------------------------------------------------------------------------

TEST(PacketTest, HeadAndArgumentsAreBigEndianAndKeepTheLengthField) {
  // Filling with 0xAA first shows that BeginPacket writes every byte of the 12-byte head,
  // including the zero bytes 5-7 and 10-11, and does not rely on a cleared buffer.
  std::vector<uint8_t> buffer(kPacketBufferBytes, 0xAA);
  uint32_t length = 0;
  // The head's first word is the packet length less its own 4 bytes: 12 - 4 = 8. Byte 4 is 1, and
  // the command sits big-endian in bytes 8-9. `length` becomes 12.
  BeginPacket(buffer.data(), length, 0x1234);
  EXPECT_EQ(length, 12u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 12),
            (Bytes{0, 0, 0, 8, 1, 0, 0, 0, 0x12, 0x34, 0, 0}));

  // Each append moves `length` on and rewrites the length field: after 4 more bytes the packet is
  // 16 long and the field reads 16 - 4 = 12.
  AppendInt32(buffer.data(), length, -1);
  EXPECT_EQ(Bytes(buffer.begin() + 12, buffer.begin() + 16), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(qv::GetBE32(buffer.data()), 12u);

  // The text fields are copied without their padding, so the zeros after "/" (byte 21) come only
  // from a zeroed buffer, as real request buffers are.
  std::fill(buffer.begin() + 16, buffer.end(), 0);  // request buffers start zero-filled
  FileNameRecord root{kCardDrive, "/", ""};
  // A file-name record takes 52 bytes: the drive word at 16, the 32-byte path at 20 and the
  // 16-byte name at 52. That gives 16 + 52 = 68, and a length field of 64.
  AppendFileName(buffer.data(), length, root);
  EXPECT_EQ(length, 68u);
  EXPECT_EQ(qv::GetBE32(buffer.data()), 64u);
  EXPECT_EQ(qv::GetBE32(buffer.data() + 16), 2u);
  EXPECT_EQ(Text(buffer.data() + 20, 32), "/");
  EXPECT_EQ(Text(buffer.data() + 52, 16), "");
  EXPECT_EQ(buffer[21], 0);

  // The triple adds 12 bytes (68 to 80), with its third word at 68 + 8 = 76. The 32-byte name then
  // starts at 80 and ends the packet at 112, so the field reads 108.
  AppendInt32Triple(buffer.data(), length, 1, 2, 3);
  AppendName32(buffer.data(), length, "SYSTEM/");
  EXPECT_EQ(length, 112u);
  EXPECT_EQ(qv::GetBE32(buffer.data()), 108u);
  EXPECT_EQ(qv::GetBE32(buffer.data() + 76), 3u);
  EXPECT_EQ(Text(buffer.data() + 80, 32), "SYSTEM/");
}

// Each field keeps room for a terminating zero. A 15-letter name passes and a 16-letter one fails,
// and a 31-character path passes and a 32-character one fails. A refused location leaves both
// texts empty, and the drive is 2 in every case.
TEST(PacketTest, SplitLocationInItsThreeForms) {
  struct Case {
    const char* location;
    LocationForm form;
    int32_t result;
    const char *path, *name;
  };
  const Case cases[] = {
      {"/SYSTEM/QV410100.BIN", LocationForm::kCardPath, 0, "SYSTEM/", "QV410100.BIN"},
      {"2:SYSTEM/UPDATE.CAM", LocationForm::kObject, 0, "SYSTEM/", "UPDATE.CAM"},
      {"DCIM/100CASIO/CIMG0001.JPG", LocationForm::kAfterDrive, 0, "DCIM/100CASIO/", "CIMG0001.JPG"},
      {"UPDATE.CAM", LocationForm::kCardPath, 0, "", "UPDATE.CAM"},
      {"2:ROOT.JPG", LocationForm::kObject, 0, "", "ROOT.JPG"},
      {"2:SYSTEM/", LocationForm::kObject, 0, "SYSTEM/", ""},
      {"/SYSTEM/ABCDEFGHIJKLMNO", LocationForm::kCardPath, 0, "SYSTEM/", "ABCDEFGHIJKLMNO"},
      {"/SYSTEM/ABCDEFGHIJKLMNOP", LocationForm::kCardPath, kResultBadArgument, "", ""},
      {"/ABCDEFGHIJKLMNOPQRSTUVWXYZ1234/X", LocationForm::kCardPath, 0,
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234/", "X"},
      {"/ABCDEFGHIJKLMNOPQRSTUVWXYZ12345/X", LocationForm::kCardPath, kResultBadArgument, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    FileNameRecord record;
    // The record starts default-constructed each time, so the drive of 2 is set by SplitLocation
    // even when it returns kResultBadArgument.
    EXPECT_EQ(SplitLocation(c.location, c.form, record), c.result);
    EXPECT_EQ(record.drive, 2);
    EXPECT_STREQ(record.path, c.path);
    EXPECT_STREQ(record.name, c.name);
  }
}

// ---- transfers -----------------------------------------------------------------------------

struct Progress {
  // Every (phase, percent) pair the transfer reports, in order. In the expectations below, 0 opens
  // a transfer, 1 follows each block, 2 ends a whole one and 3 ends a stopped one.
  std::vector<std::pair<int32_t, int32_t>> calls;
  int cancelAt = -1;  // index of the phase 1 call that returns 0
  int running = 0;
  static int32_t Callback(int32_t phase, int32_t percent, void* context) {
    auto* self = static_cast<Progress*>(context);
    self->calls.emplace_back(phase, percent);
    // `running` counts only the running-phase calls, so a cancelAt of 0 cancels at the first
    // block's report. Every other call returns 1 and lets the transfer go on.
    if (phase == kProgressRunning && self->running++ == self->cancelAt) return 0;
    return 1;
  }
};

// A byte pattern whose value depends on the offset, so a block copied to the wrong place shows.
// For example, byte 37 is 37 * 7 + 3 = 262, kept as 6.
Bytes Pattern(size_t n) {
  Bytes data(n);
  for (size_t i = 0; i < n; ++i) data[i] = uint8_t(i * 7 + 3);
  return data;
}

using TransferTest = FakeCameraTest;

// Three lengths around the 5120-byte block. 0 sends no block and jumps from phase 0 to done. 5120
// is one full block. 5121 is two blocks, with the first reported as 5120 * 100 / 5121 = 99
// percent, rounded down.
TEST_F(TransferTest, UploadSendsBlocksOf5120WithOffsetsAndTotal) {
  struct Case {
    int32_t length;
    std::vector<std::pair<uint32_t, uint32_t>> blocks;  // offset, length
    std::vector<std::pair<int32_t, int32_t>> phases;
  };
  const Case cases[] = {
      {0, {}, {{0, 0}, {2, 100}}},
      {5120, {{0, 5120}}, {{0, 0}, {1, 100}, {2, 100}}},
      {5121, {{0, 5120}, {5120, 1}}, {{0, 0}, {1, 99}, {1, 100}, {2, 100}}},
  };
  CameraLink& link = OpenLink();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // The fake's call log and card are cleared each case, so the write count and the stored file
    // belong to this length alone.
    m_camera.calls.clear();
    m_camera.files.clear();
    const Bytes data = Pattern(size_t(c.length));
    Progress progress;
    EXPECT_EQ(UploadFile(link, kKindFile, "/SYSTEM/UPDATE.CAM", data.data(), &c.length,
                         &Progress::Callback, &progress), 0);
    EXPECT_EQ(progress.calls, c.phases);
    auto writes = m_camera.Exchanges(kCmdWriteFile);
    ASSERT_EQ(writes.size(), c.blocks.size());
    for (size_t i = 0; i < writes.size(); ++i) {
      const Bytes& r = writes[i].request;
      // A write request is the 12-byte head, the path at 16, the name at 48, a zero word at 64,
      // then the offset, the block length and the total at 68, 72 and 76, and the block's bytes
      // from 80 on. Its length field is 76 + block.
      ASSERT_EQ(r.size(), 80 + c.blocks[i].second);
      EXPECT_EQ(qv::GetBE32(r.data()), 76 + c.blocks[i].second);
      EXPECT_EQ(Text(r.data() + 16, 32), "SYSTEM/");
      EXPECT_EQ(Text(r.data() + 48, 16), "UPDATE.CAM");
      EXPECT_EQ(qv::GetBE32(r.data() + 64), 0u);
      EXPECT_EQ(qv::GetBE32(r.data() + 68), c.blocks[i].first);
      EXPECT_EQ(qv::GetBE32(r.data() + 72), c.blocks[i].second);
      EXPECT_EQ(qv::GetBE32(r.data() + 76), uint32_t(c.length));
    }
    if (!writes.empty()) {
      // The first write offers a reply capacity of 12, room for a reply head only.
      EXPECT_EQ(writes[0].replyCapacity, 12);
      ASSERT_NE(m_camera.Find("SYSTEM/", "UPDATE.CAM"), nullptr);
      EXPECT_EQ(m_camera.Find("SYSTEM/", "UPDATE.CAM")->data, data);
    }
  }
}

TEST_F(TransferTest, UploadStopsOnCancellationAndOnExchangeFailure) {
  CameraLink& link = OpenLink();
  const Bytes data = Pattern(10240);
  const int32_t length = 10240;
  Progress cancel;
  cancel.cancelAt = 0;
  EXPECT_EQ(UploadFile(link, kKindFile, "/SYSTEM/A.BIN", data.data(), &length, &Progress::Callback,
                       &cancel), kResultCancelled);
  EXPECT_EQ(cancel.calls, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 50}, {3, 50}}));
  EXPECT_EQ(m_camera.Exchanges(kCmdWriteFile).size(), 1u);

  m_camera.failures[kDispExchange] = -100007;
  Progress failed;
  EXPECT_EQ(UploadFile(link, kKindFile, "/SYSTEM/A.BIN", data.data(), &length, &Progress::Callback,
                       &failed), -100007);
  EXPECT_EQ(failed.calls, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {3, 0}}));
  EXPECT_EQ(link.lastResult, -100007);

  FailAllocationAfter(1);
  EXPECT_EQ(UploadFile(link, kKindFile, "/SYSTEM/A.BIN", data.data(), &length, nullptr, nullptr),
            kResultOutOfMemory);
}

// The fake states a reply length for each write. Each later exchange is offered what the one
// before stated: 30, 7, then 50000 cut to kPacketBufferBytes, then 0 passed on as 0. Five blocks
// make five exchanges, so the fifth stated length (12) is never offered.
TEST_F(TransferTest, UploadPassesOnTheReplyLengthEachExchangeLeft) {
  // Each block's reply states a length; the next block's exchange is offered what the last one
  // left, bounded by the reply buffer.
  const std::vector<int32_t> stated = {30, 7, 50000, 0, 12};
  const std::vector<int32_t> offered = {12, 30, 7, int32_t(kPacketBufferBytes), 0};
  size_t exchange = 0;
  m_camera.hook = [&](uint16_t command, const uint8_t*) -> std::optional<FakeReply> {
    if (command != kCmdWriteFile) return std::nullopt;
    FakeReply reply;
    reply.statedLength = stated[exchange++ % stated.size()];
    return reply;
  };
  CameraLink& link = OpenLink();
  const int32_t length = 5 * kTransferBlockBytes;
  const Bytes data = Pattern(size_t(length));
  ASSERT_EQ(UploadFile(link, kKindFile, "/SYSTEM/A.BIN", data.data(), &length, nullptr, nullptr), 0);
  std::vector<int32_t> capacities;
  for (const FakeCall& call : m_camera.Exchanges(kCmdWriteFile)) capacities.push_back(call.replyCapacity);
  EXPECT_EQ(capacities, offered);
}

// 12000 bytes are read as 5120 + 5120 + 1760, which is three reads. Progress is 10240 / 12000 = 85
// and 5120 / 12000 = 42 percent, rounded down. Each read offers 5144 bytes, the 5120 wanted plus a
// 24-byte reply head.
TEST_F(TransferTest, DownloadReadsEveryBlockIntoTheDestination) {
  m_camera.files.push_back({"SYSTEM/", "BIG.BIN", Pattern(12000), {}, {}, {}, 0});
  m_camera.files.push_back({"SYSTEM/", "EMPTY.BIN", {}, {}, {}, {}, 0});
  m_camera.files.push_back({"SOUND/", "CLIP.WAV", Pattern(700), {}, {}, {}, 0});
  CameraLink& link = OpenLink();

  Bytes out(12000);
  int32_t capacity = 12000;
  Progress progress;
  EXPECT_EQ(DownloadFile(link, kKindFile, "/SYSTEM/BIG.BIN", out.data(), &capacity,
                         &Progress::Callback, &progress), 0);
  EXPECT_EQ(out, Pattern(12000));
  auto reads = m_camera.Exchanges(kCmdReadFile);
  ASSERT_EQ(reads.size(), 3u);
  for (size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i].request.size(), 80u);
    EXPECT_EQ(qv::GetBE32(reads[i].request.data() + 64), 0u);
    EXPECT_EQ(qv::GetBE32(reads[i].request.data() + 68), 5120u * i);
    EXPECT_EQ(qv::GetBE32(reads[i].request.data() + 72), 5120u);
    EXPECT_EQ(reads[i].replyCapacity, 5144);
  }
  EXPECT_EQ(progress.calls,
            (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 42}, {1, 85}, {1, 100}, {2, 100}}));

  // An empty file needs no destination: capacity 0 and a null buffer succeed. It still reports one
  // running call at 100 before done.
  Progress empty;
  int32_t none = 0;
  EXPECT_EQ(DownloadFile(link, kKindFile, "/SYSTEM/EMPTY.BIN", nullptr, &none, &Progress::Callback,
                         &empty), 0);
  EXPECT_EQ(empty.calls, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 100}, {2, 100}}));

  Bytes clip(700);
  capacity = 700;
  m_camera.calls.clear();
  // An audio clip of 700 bytes fits one block. The later clip is 5116 + 5116 + 2 bytes, which
  // gives blocks of 5116 because audio data starts 4 bytes later in the reply, and a last block
  // shorter than those 4 bytes.
  EXPECT_EQ(DownloadFile(link, kKindAudio, "/SOUND/CLIP.WAV", clip.data(), &capacity, nullptr,
                         nullptr), 0);
  EXPECT_EQ(clip, Pattern(700));
  // A clip of several blocks, the last one shorter than the 4 bytes the data starts later.
  m_camera.files.push_back({"SOUND/", "LONG.WAV", Pattern(5116 + 5116 + 2), {}, {}, {}, 0});
  Bytes longClip(5116 + 5116 + 2);
  capacity = int32_t(longClip.size());
  EXPECT_EQ(DownloadFile(link, kKindAudio, "/SOUND/LONG.WAV", longClip.data(), &capacity, nullptr,
                         nullptr), 0);
  EXPECT_EQ(longClip, Pattern(longClip.size()));
  // The word at 64 carries 2 for an audio read, where the file reads above carried 0.
  EXPECT_EQ(qv::GetBE32(m_camera.Exchanges(kCmdReadFile)[0].request.data() + 64), 2u);

  m_camera.calls.clear();
  // A kind that is neither file nor audio is refused before anything reaches the camera, so the
  // call log stays empty.
  EXPECT_EQ(DownloadFile(link, FourCC("pict"), "/SYSTEM/BIG.BIN", out.data(), &capacity, nullptr,
                         nullptr), kResultBadKind);
  EXPECT_TRUE(m_camera.calls.empty());
}

TEST_F(TransferTest, DownloadFailures) {
  m_camera.files.push_back({"SYSTEM/", "BIG.BIN", Pattern(12000), {}, {}, {}, 0});
  CameraLink& link = OpenLink();
  Bytes out(12000);

  // One byte short: refused after the first reply, before anything is copied.
  int32_t capacity = 11999;
  Progress shortBuffer;
  std::fill(out.begin(), out.end(), 0);
  EXPECT_EQ(DownloadFile(link, kKindFile, "/SYSTEM/BIG.BIN", out.data(), &capacity,
                         &Progress::Callback, &shortBuffer), kResultDestinationTooSmall);
  EXPECT_EQ(shortBuffer.calls, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {3, 0}}));
  EXPECT_EQ(m_camera.Exchanges(kCmdReadFile).size(), 1u);
  EXPECT_EQ(out, Bytes(12000, 0));

  capacity = 12000;
  // Cancelling at the first running report stops after one block: the percent 42 is repeated in
  // the closing phase 3.
  Progress cancel;
  cancel.cancelAt = 0;
  EXPECT_EQ(DownloadFile(link, kKindFile, "/SYSTEM/BIG.BIN", out.data(), &capacity,
                         &Progress::Callback, &cancel), kResultCancelled);
  EXPECT_EQ(cancel.calls, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 42}, {3, 42}}));

  // Replies that do not hold what a read reply must.
  struct Case {
    size_t replyBytes;
    int32_t result;
  };
  // Both reply sizes fall short of the 24 bytes a read reply's head takes, and both are bad
  // replies. The capacity of 12000 left from above still fits the file.
  for (const Case& c : {Case{10, kResultBadReply}, Case{23, kResultBadReply}}) {
    m_camera.hook = [&](uint16_t command, const uint8_t*) -> std::optional<FakeReply> {
      if (command != kCmdReadFile) return std::nullopt;
      FakeReply reply;
      reply.bytes.assign(c.replyBytes, 0);
      return reply;
    };
    EXPECT_EQ(DownloadFile(link, kKindFile, "/SYSTEM/BIG.BIN", out.data(), &capacity, nullptr,
                           nullptr), c.result);
  }
}

// The first read is answered truly. Each later one, told apart by a nonzero offset at 68, carries
// 5120 bytes of 0x5A and another total. 3000 is below the 5120 already received, 10240 ends at the
// second block and 15000 grows the file; each fails after exactly two reads.
TEST_F(TransferTest, ATotalThatChangesAfterTheFirstReplyIsAProtocolDataError) {
  m_camera.files.push_back({"SYSTEM/", "BIG.BIN", Pattern(12000), {}, {}, {}, 0});
  CameraLink& link = OpenLink();
  // From the second read on, the camera announces another total: a file shortened below what
  // has arrived, shortened to the end of the next block, or grown.
  for (uint32_t changed : {3000u, 10240u, 15000u}) {
    SCOPED_TRACE(changed);
    m_camera.calls.clear();
    m_camera.hook = [&](uint16_t command, const uint8_t* request) -> std::optional<FakeReply> {
      if (command != kCmdReadFile || qv::GetBE32(request + 68) == 0) return std::nullopt;
      FakeReply r;
      r.bytes.assign(request, request + 12);
      r.bytes.resize(24 + 5120, 0x5A);
      qv::PutBE32(r.bytes.data() + 20, changed);
      return r;
    };
    Bytes out(20000);
    int32_t capacity = 20000;
    Progress progress;
    EXPECT_EQ(DownloadFile(link, kKindFile, "/SYSTEM/BIG.BIN", out.data(), &capacity,
                           &Progress::Callback, &progress), kResultBadReply);
    EXPECT_EQ(m_camera.Exchanges(kCmdReadFile).size(), 2u);
    EXPECT_EQ(progress.calls.back().first, kProgressFailed);
  }
}

TEST_F(TransferTest, EmptyReadRepliesAreRepeatedABoundedNumberOfTimes) {
  m_camera.files.push_back({"SYSTEM/", "A.BIN", Pattern(100), {}, {}, {}, 0});
  CameraLink& link = OpenLink();
  // The hook answers reads with an empty FakeReply while `emptyLeft` lasts, and then lets the fake
  // answer truly.
  int emptyLeft = 0;
  m_camera.hook = [&](uint16_t command, const uint8_t*) -> std::optional<FakeReply> {
    if (command != kCmdReadFile || emptyLeft == 0) return std::nullopt;
    --emptyLeft;
    return FakeReply{};
  };
  Bytes out(100);
  int32_t capacity = 100;

  // Exactly kEmptyReplyRepeats empty replies are tolerated: the next, true reply completes the
  // file, one read more than the empties.
  emptyLeft = kEmptyReplyRepeats;
  EXPECT_EQ(DownloadFile(link, kKindFile, "/SYSTEM/A.BIN", out.data(), &capacity, nullptr, nullptr), 0);
  EXPECT_EQ(out, Pattern(100));
  EXPECT_EQ(m_camera.Exchanges(kCmdReadFile).size(), size_t(kEmptyReplyRepeats) + 1);

  m_camera.calls.clear();
  // With far more empties than the bound, the download gives up after the same number of reads
  // with kResultNoReplyData, and ends on the failed phase.
  emptyLeft = 1000;
  Progress progress;
  EXPECT_EQ(DownloadFile(link, kKindFile, "/SYSTEM/A.BIN", out.data(), &capacity,
                         &Progress::Callback, &progress), kResultNoReplyData);
  EXPECT_EQ(m_camera.Exchanges(kCmdReadFile).size(), size_t(kEmptyReplyRepeats) + 1);
  EXPECT_EQ(progress.calls.back().first, kProgressFailed);
}

// A 24-byte reply with a total of 100 but no data adds nothing, so it counts against the same
// bound as an empty reply and ends with kResultNoReplyData.
TEST_F(TransferTest, RepliesThatAddNoDataAreBoundedToo) {
  m_camera.files.push_back({"SYSTEM/", "A.BIN", Pattern(100), {}, {}, {}, 0});
  CameraLink& link = OpenLink();
  // A camera that answers every read with a head and the total length, but no data.
  m_camera.hook = [&](uint16_t command, const uint8_t* request) -> std::optional<FakeReply> {
    if (command != kCmdReadFile) return std::nullopt;
    FakeReply r;
    r.bytes.assign(request, request + 12);
    r.bytes.resize(24, 0);
    qv::PutBE32(r.bytes.data() + 20, 100);
    return r;
  };
  Bytes out(100);
  int32_t capacity = 100;
  EXPECT_EQ(DownloadFile(link, kKindFile, "/SYSTEM/A.BIN", out.data(), &capacity, nullptr, nullptr),
            kResultNoReplyData);
  EXPECT_EQ(m_camera.Exchanges(kCmdReadFile).size(), size_t(kEmptyReplyRepeats) + 1);
}

// The length query is one read of 512 bytes at offset 0, with a capacity of 20480. The total comes
// from the reply head. The fake's code for a missing file (-100040) is passed up unchanged, and
// kind 0 is refused.
TEST_F(TransferTest, QueryFileLengthAsksFor512Bytes) {
  m_camera.files.push_back({"SYSTEM/", "A.BIN", Pattern(9000), {}, {}, {}, 0});
  CameraLink& link = OpenLink();
  int32_t length = -1;
  EXPECT_EQ(QueryFileLength(link, kKindFile, "/SYSTEM/A.BIN", &length), 0);
  EXPECT_EQ(length, 9000);
  auto reads = m_camera.Exchanges(kCmdReadFile);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(qv::GetBE32(reads[0].request.data() + 68), 0u);
  EXPECT_EQ(qv::GetBE32(reads[0].request.data() + 72), 512u);
  EXPECT_EQ(reads[0].replyCapacity, 20480);
  EXPECT_EQ(QueryFileLength(link, kKindFile, "/SYSTEM/NONE.BIN", &length), -100040);
  EXPECT_EQ(QueryFileLength(link, 0, "/SYSTEM/A.BIN", &length), kResultBadKind);
}

// A total that does not fit a length is a bad reply, whatever the read's kind; the largest
// length still passes.
TEST_F(TransferTest, QueryFileLengthRefusesATotalPastTheLargestLength) {
  m_camera.files.push_back({"SYSTEM/", "A.BIN", Pattern(10), {}, {}, {}, 0});
  CameraLink& link = OpenLink();
  for (uint32_t total : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(total);
    m_camera.hook = [&](uint16_t command, const uint8_t* request) -> std::optional<FakeReply> {
      if (command != kCmdReadFile) return std::nullopt;
      FakeReply r;
      r.bytes.assign(request, request + 12);
      r.bytes.resize(24, 0);
      qv::PutBE32(r.bytes.data() + 20, total);
      return r;
    };
    int32_t length = -7;
    const int32_t rc = QueryFileLength(link, kKindFile, "/SYSTEM/A.BIN", &length);
    if (total <= 0x7FFFFFFFu) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(length, int32_t(total));
    } else {
      EXPECT_EQ(rc, kResultBadReply);
      EXPECT_EQ(length, -7);
    }
  }
}

// ---- listings ------------------------------------------------------------------------------

using ListingTest = FakeCameraTest;

// The nameless entry is dropped, leaving 3. A.BIN's flag word 1 becomes kEntryFlagUpdated. C.BIN's
// failed property query (-100007) leaves it with kDefaultFileDate, time 0 and no flags, and the
// listing still succeeds.
TEST_F(ListingTest, ListFileEntriesDropsNamelessEntriesAndDatesEachFile) {
  m_camera.files = {
      {"SYSTEM/", "A.BIN", Pattern(10), 0x00123199, 0x00235959, 1, 0},
      {"SYSTEM/", "", {}, {}, {}, {}, 0},
      {"DCIM/100CASIO/", "B.JPG", Pattern(20), 0x00070104, {}, 0, 0},
      {"SYSTEM/", "C.BIN", Pattern(30), 0x00050505, 0x00010101, 1, -100007},
  };
  CameraLink& link = OpenLink();
  int32_t count = -1;
  ObjectEntry* entries = nullptr;
  ASSERT_EQ(ListFileEntries(link, &count, &entries), 0);
  std::unique_ptr<ObjectEntry, MemoryReleaser> owner(entries);
  ASSERT_EQ(count, 3);
  struct Want {
    const char *path, *name;
    uint32_t size, flags, date, time;
  };
  const Want want[] = {
      {"SYSTEM/", "A.BIN", 10, kEntryFlagUpdated, 0x00123199, 0x00235959},
      {"DCIM/100CASIO/", "B.JPG", 20, 0, 0x00070104, 0},
      {"SYSTEM/", "C.BIN", 30, 0, kDefaultFileDate, 0},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].drive, 2);
    EXPECT_STREQ(entries[i].path, want[i].path);
    EXPECT_STREQ(entries[i].name, want[i].name);
    EXPECT_EQ(entries[i].size, want[i].size);
    EXPECT_EQ(entries[i].flags, want[i].flags);
    EXPECT_EQ(entries[i].date, want[i].date);
    EXPECT_EQ(entries[i].time, want[i].time);
  }
  // One listing request of 68 bytes, asking from entry 1 of the root "/". Then one property
  // request per named entry: three, not four.
  auto list = m_camera.Exchanges(kCmdListFiles);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].request.size(), 68u);
  EXPECT_EQ(qv::GetBE32(list[0].request.data() + 12), 1u);
  EXPECT_EQ(Text(list[0].request.data() + 20, 32), "/");
  auto props = m_camera.Exchanges(kCmdGetFileProperties);
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[0].request.size(), 68u);
  EXPECT_EQ(Text(props[1].request.data() + 48, 16), "B.JPG");
}

// The hook answers `target` with 56 bytes, one 40-byte item's worth, yet announces 2. That is too
// short for two property items and for even one 60-byte listing entry. Each call fails with a
// count of 0, and the item and folder arrays stay null.
TEST_F(ListingTest, RepliesAnnouncingMoreEntriesThanTheyHoldAreRefused) {
  m_camera.files = {{"SYSTEM/", "A.BIN", Pattern(10), 0x00010101, {}, {}, 0}};
  CameraLink& link = OpenLink();
  uint16_t target = 0;
  m_camera.hook = [&](uint16_t command, const uint8_t* request) -> std::optional<FakeReply> {
    if (command != target) return std::nullopt;
    FakeReply reply;
    reply.bytes.assign(request, request + 12);
    reply.bytes.resize(16 + 40, 0x41);
    qv::PutBE32(reply.bytes.data() + 12, 2);  // two entries announced, less than one held
    return reply;
  };
  for (uint16_t command : {kCmdListFiles, kCmdGetFileProperties, kCmdListFolders}) {
    SCOPED_TRACE(command);
    target = command;
    int32_t count = -1;
    ObjectEntry* entries = nullptr;
    PropertyItem* items = nullptr;
    FolderNameRecord* folders = nullptr;
    ObjectSpec spec{1, 2, "2:SYSTEM/A.BIN"};
    int32_t result = 0;
    if (command == kCmdListFiles) result = ListFileEntries(link, &count, &entries);
    if (command == kCmdGetFileProperties) result = GetFilePropertyItems(link, &spec, &count, &items);
    if (command == kCmdListFolders) result = ListFolderNames(link, &count, &folders);
    EXPECT_EQ(result, kResultBadReply);
    EXPECT_EQ(count, 0);
    // The entry array may have been allocated before the failure, so it is released whatever came
    // back.
    ReleaseMemory(entries);
    EXPECT_EQ(items, nullptr);
    EXPECT_EQ(folders, nullptr);
  }
  // A property reply of a listed file that does not hold its items fails the listing too.
  target = kCmdGetFileProperties;
  int32_t count = 0;
  ObjectEntry* entries = nullptr;
  EXPECT_EQ(ListFileEntries(link, &count, &entries), kResultBadReply);
  ReleaseMemory(entries);
}

TEST_F(ListingTest, PropertyItemsComeBackInHostOrder) {
  m_camera.files = {{"SYSTEM/", "A.BIN", Pattern(10), 0x00123199, 0x00010203, {}, 0}};
  CameraLink& link = OpenLink();
  // Two 40-byte items after the 16-byte head. The first, at 16, is a text item with its 12
  // characters at 24. The second, at 56, is a number item with its value at 64.
  m_camera.hook = [](uint16_t command, const uint8_t* request) -> std::optional<FakeReply> {
    if (command != kCmdGetFileProperties) return std::nullopt;
    FakeReply reply;
    reply.bytes.assign(request, request + 12);
    reply.bytes.resize(16 + 80);
    qv::PutBE32(reply.bytes.data() + 12, 2);
    qv::PutBE32(reply.bytes.data() + 16, FourCC("ptid"));
    qv::PutBE32(reply.bytes.data() + 20, kPropertyText);
    std::memcpy(reply.bytes.data() + 24, "QV410 camera", 12);
    qv::PutBE32(reply.bytes.data() + 56, kTagDate);
    qv::PutBE32(reply.bytes.data() + 60, kPropertyNumber);
    qv::PutBE32(reply.bytes.data() + 64, 0x00123199);
    return reply;
  };
  // The items come back with tag and value read out of big-endian, and the text is read back
  // through PropertyItemText into a 33-byte buffer.
  ObjectSpec spec{1, 2, "2:SYSTEM/A.BIN"};
  int32_t count = 0;
  PropertyItem* items = nullptr;
  ASSERT_EQ(GetFilePropertyItems(link, &spec, &count, &items), 0);
  std::unique_ptr<PropertyItem, MemoryReleaser> owner(items);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(items[0].tag, FourCC("ptid"));
  char text[33];
  PropertyItemText(items[0], text, sizeof text);
  EXPECT_STREQ(text, "QV410 camera");
  EXPECT_EQ(items[1].tag, kTagDate);
  EXPECT_EQ(items[1].value[0], 0x00123199u);
  auto props = m_camera.Exchanges(kCmdGetFileProperties);
  EXPECT_EQ(Text(props[0].request.data() + 16, 32), "SYSTEM/");
  EXPECT_EQ(Text(props[0].request.data() + 48, 16), "A.BIN");
}

// The size lookup lists the object's own folder, "SYSTEM/". A name differing only in case finds
// nothing, yet still returns 0 and leaves record[2] at the 3 set before.
TEST_F(ListingTest, LookUpFileSizeMatchesTheNameExactly) {
  m_camera.files = {{"SYSTEM/", "A.BIN", Pattern(10), {}, {}, {}, 0},
                    {"SYSTEM/", "B.BIN", Pattern(77), {}, {}, {}, 0}};
  CameraLink& link = OpenLink();
  uint32_t record[4] = {1, 2, 3, 4};
  ObjectSpec b{1, 2, "2:SYSTEM/B.BIN"};
  EXPECT_EQ(LookUpFileSize(link, &b, record), 0);
  EXPECT_EQ(record[2], 77u);
  EXPECT_EQ(Text(m_camera.Exchanges(kCmdListFiles)[0].request.data() + 20, 32), "SYSTEM/");
  ObjectSpec lower{1, 2, "2:SYSTEM/b.bin"};
  record[2] = 3;
  EXPECT_EQ(LookUpFileSize(link, &lower, record), 0);
  EXPECT_EQ(record[2], 3u);
}

// A folder of more files than one 20480-byte reply holds (341 entries): a camera that pages its
// listings is asked again from the entry after the last one received until the listing is whole.
TEST_F(ListingTest, AListingLongerThanOneReplyIsGatheredPageByPage) {
  // 1001 entries in all. A 20480-byte reply holds 341 of them, since 16 + 341 * 60 = 20476. Pages
  // are asked from entries 1, 342 and 683, and the third, with 319 entries, is short and ends the
  // listing.
  m_camera.pagesListings = true;
  for (int i = 1; i <= 1000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "CIMG%04d.JPG", i);
    m_camera.files.push_back({"DCIM/100QV410/", name, Pattern(size_t(i)), 0x00010124, 0, 0, 0});
  }
  m_camera.files.push_back({"SYSTEM/", "A.BIN", Pattern(5), {}, {}, {}, 0});
  CameraLink& link = OpenLink();
  // Returns the first-entry word (offset 12) of each listing request since the last call, then
  // clears the log so each check sees only its own requests.
  auto firsts = [&] {
    std::vector<uint32_t> out;
    for (const FakeCall& call : m_camera.Exchanges(kCmdListFiles)) out.push_back(qv::GetBE32(call.request.data() + 12));
    m_camera.calls.clear();
    return out;
  };

  int32_t count = 0;
  ObjectEntry* entries = nullptr;
  ASSERT_EQ(ListFileEntries(link, &count, &entries), 0);
  std::unique_ptr<ObjectEntry, MemoryReleaser> owner(entries);
  ASSERT_EQ(count, 1001);
  EXPECT_STREQ(entries[999].name, "CIMG1000.JPG");
  EXPECT_EQ(entries[999].size, 1000u);
  EXPECT_STREQ(entries[1000].name, "A.BIN");
  EXPECT_EQ(firsts(), (std::vector<uint32_t>{1, 342, 683}));

  // The size lookup reads on until it meets the name, and no further.
  uint32_t record[3] = {};
  ObjectSpec last{1, 2, "2:DCIM/100QV410/CIMG1000.JPG"}, early{1, 2, "2:DCIM/100QV410/CIMG0002.JPG"};
  // CIMG1000 is the 1000th entry of its folder, on the third page, so all three pages are read.
  // CIMG0002 is on the first page, so the lookup stops after one request.
  EXPECT_EQ(LookUpFileSize(link, &last, record), 0);
  EXPECT_EQ(record[2], 1000u);
  EXPECT_EQ(firsts(), (std::vector<uint32_t>{1, 342, 683}));
  EXPECT_EQ(LookUpFileSize(link, &early, record), 0);
  EXPECT_EQ(record[2], 2u);
  EXPECT_EQ(firsts(), (std::vector<uint32_t>{1}));

  // The count is that of the whole listing.
  int32_t files = 0, extra = 0, folders = 0;
  // The file count is the whole paged listing's 1001, not one page's 341.
  ASSERT_EQ(CountObjects(link, &files, &extra, &folders), 0);
  EXPECT_EQ(files, 1001);
  EXPECT_EQ(folders, 5);  // /, /DCIM/, /DCIM/100QV410/, /QV41001/, /SYSTEM/
  firsts();

  // Every object of the folder is deleted, not only those of the first page.
  ObjectSpec folder{1, 2, "2:DCIM/100QV410/"};
  // All 1000 files of the folder are deleted, across the three pages of its listing.
  ASSERT_EQ(DeleteFolderObjects(link, &folder), 0);
  EXPECT_EQ(m_camera.CallsOf(kDispDeleteObject).size(), 1000u);
}

// Cameras that do not page as the PC asks, or whose heads tell anything: another page only after
// a full one, an entry already brought ends the listing, and the head's total never makes the PC
// ask again; a listing that ends after a full page short of its total, or never ends, fails.
TEST_F(ListingTest, ListingsFromCamerasThatLieAreWholeOrFail) {
  // A listing reply of the files numbered [from, to) with the head's total.
  const auto reply = [](const uint8_t* request, uint32_t from, uint32_t to, uint32_t head) {
    FakeReply r;
    r.bytes.assign(16 + size_t(to - from) * 60, 0);
    std::memcpy(r.bytes.data(), request, 12);
    qv::PutBE24(r.bytes.data() + 5, head);
    qv::PutBE32(r.bytes.data() + 12, to - from);
    for (uint32_t i = from; i < to; ++i) {
      uint8_t* e = r.bytes.data() + 16 + size_t(i - from) * 60;
      qv::PutBE32(e, 2);
      std::memcpy(e + 4, "DCIM/100QV410/", 14);
      std::snprintf(reinterpret_cast<char*>(e + 36), 16, "F%07u.JPG", i);
      qv::PutBE32(e + 52, i);
    }
    return r;
  };
  // In order, the cases are: a camera that repeats its first page (ending on an entry already
  // seen, which leaves `mayHoldMore`); a short page, which ends the listing whatever the head
  // claims; a full page followed by an empty one, which fails only when the head announced more; a
  // page that starts inside the first; a page mixing new entries with old; and a camera that never
  // ends, which is cut off at kMaxListingEntries.
  constexpr uint32_t kPage = kListingPageEntries;
  struct Case {
    const char* camera;
    // The reply to the request for the entries from `first` (counting from 1).
    std::function<FakeReply(const uint8_t* request, uint32_t first)> answer;
    int32_t result;
    uint32_t listed, requests;
    bool mayHoldMore;
  };
  const Case cases[] = {
      {"ignores the page number, 01 00 00 in the head",
       [&](const uint8_t* q, uint32_t) { return reply(q, 0, kPage, 0x010000); }, 0, kPage, 2, true},
      {"ignores the page number, head zero",
       [&](const uint8_t* q, uint32_t) { return reply(q, 0, kPage, 0); }, 0, kPage, 2, true},
      {"ignores the page number, less than a page, head 01 00 00",
       [&](const uint8_t* q, uint32_t) { return reply(q, 0, 200, 0x010000); }, 0, 200, 1, false},
      {"announces 1000, its second page empty",
       [&](const uint8_t* q, uint32_t f) {
         return f == 1 ? reply(q, 0, kPage, 1000) : reply(q, 0, 0, 1000);
       },
       kResultListShort, kPage, 2, false},
      {"announces 1000, sends 200 in a short reply",
       [&](const uint8_t* q, uint32_t) { return reply(q, 0, 200, 1000); }, 0, 200, 1, false},
      {"exactly a page, then an empty one",
       [&](const uint8_t* q, uint32_t f) {
         return f == 1 ? reply(q, 0, kPage, kPage) : reply(q, 0, 0, kPage);
       },
       0, kPage, 2, false},
      {"its second page starts inside the first",
       [&](const uint8_t* q, uint32_t f) {
         return f == 1 ? reply(q, 0, kPage, 0) : reply(q, 300, 300 + kPage, 0);
       },
       0, kPage, 2, true},
      {"announces 1000, its second page new entries and then the first page's",
       [&](const uint8_t* q, uint32_t f) {
         if (f == 1) return reply(q, 0, kPage, 1000);
         // The second page holds 20 new entries, then kPage - 20 entries of the first page, and
         // claims kPage entries. The walk takes the 20 new ones, stops at the first repeat, and
         // fails because a full page came short of the announced 1000.
         FakeReply r = reply(q, kPage, kPage + 20, 1000), again = reply(q, 0, kPage - 20, 1000);
         r.bytes.insert(r.bytes.end(), again.bytes.begin() + 16, again.bytes.end());
         qv::PutBE32(r.bytes.data() + 12, kPage);
         return r;
       },
       kResultListShort, kPage + 20, 2, false},
      {"never ends", [&](const uint8_t* q, uint32_t f) { return reply(q, f, f + kPage, 0); },
       kResultListTooLong, kMaxListingEntries, kMaxListingEntries / kPage + 1, false},
  };
  CameraLink& link = OpenLink();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera);
    m_camera.calls.clear();
    m_camera.hook = [&](uint16_t command, const uint8_t* request) -> std::optional<FakeReply> {
      if (command != kCmdListFiles) return std::nullopt;
      // The hook passes on the first entry asked for (offset 12, counting from 1), so each case
      // can answer by page.
      return c.answer(request, qv::GetBE32(request + 12));
    };
    ListingEnd end;
    uint32_t visited = 0;
    // The visitor counts each entry and returns true, using the comma operator, so the walk's own
    // rules alone decide where the listing ends.
    EXPECT_EQ(VisitFileEntries(
                  link, "/", [&](const WireFileEntry&) { return ++visited, true; }, &end),
              c.result);
    EXPECT_EQ(end.listed, c.listed);
    EXPECT_EQ(visited, c.listed);
    EXPECT_EQ(end.mayHoldMore, c.mayHoldMore);
    EXPECT_EQ(m_camera.Exchanges(kCmdListFiles).size(), c.requests);

    // The whole listing of the camera object fails as its walk does, before a property is read.
    m_camera.calls.clear();
    int32_t count = 0;
    ObjectEntry* entries = nullptr;
    // The full listing fails with the walk's own code, and it fails before any property request,
    // so a failing camera gets no property query.
    EXPECT_EQ(ListFileEntries(link, &count, &entries), c.result);
    ReleaseMemory(entries);
    EXPECT_EQ(count, c.result == 0 ? int32_t(c.listed) : 0);
    if (c.result != 0) EXPECT_TRUE(m_camera.Exchanges(kCmdGetFileProperties).empty());

    // The status read's count of files is the listing's, never its head's.
    int32_t files = -1, extra = 0, folders = 0;
    // The count of files follows the walk, so it equals `listed` and never the head's total.
    EXPECT_EQ(CountObjects(link, &files, &extra, &folders), c.result);
    if (c.result == 0) EXPECT_EQ(files, int32_t(c.listed));
  }
}

TEST_F(ListingTest, FolderNamesAndTimestamps) {
  m_camera.files = {{"SYSTEM/", "A.BIN", Pattern(10), 0x00123199, 0x00102030, 0, 0},
                    {"SYSTEM/", "B.BIN", Pattern(10), {}, {}, {}, -100012}};
  CameraLink& link = OpenLink();
  int32_t count = -1;
  FolderNameRecord* folders = nullptr;
  // A camera with no folder names still yields a valid, empty array, which must be released.
  ASSERT_EQ(ListFolderNames(link, &count, &folders), 0);
  EXPECT_EQ(count, 0);
  EXPECT_NE(folders, nullptr);
  ReleaseMemory(folders);
  m_camera.folderNames = {"DCIM/100CASIO/", "SYSTEM/"};
  ASSERT_EQ(ListFolderNames(link, &count, &folders), 0);
  ASSERT_EQ(count, 2);
  // The record's value is what the fake camera sends for every folder name; its texts end at the
  // first zero.
  EXPECT_EQ(folders[1].value, 0x12345678u);
  EXPECT_STREQ(folders[1].name, "SYSTEM/");
  ReleaseMemory(folders);

  struct Case {
    const char* location;
    int32_t result;
    uint32_t date, time, flags;
    int32_t lastResult;
  };
  // A failed property query still returns 0 and a zeroed entry, keeping the camera's code in
  // lastResult. A location without a slash fails with kResultNoSlash, yet an entry is still
  // allocated and must be released.
  const Case cases[] = {
      {"2:SYSTEM/A.BIN", 0, 0x00123199, 0x00102030, 0, 0},
      {"2:SYSTEM/B.BIN", 0, 0, 0, 0, -100012},  // failed query: zero entry, code kept
      {"2:A.BIN", kResultNoSlash, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    ObjectSpec spec{1, 2, {}};
    std::snprintf(spec.location, sizeof spec.location, "%s", c.location);
    ObjectEntry* entry = nullptr;
    EXPECT_EQ(GetObjectTimestamp(link, &spec, &entry), c.result);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->date, c.date);
    EXPECT_EQ(entry->time, c.time);
    EXPECT_EQ(entry->flags, c.flags);
    EXPECT_EQ(link.lastResult, c.lastResult);
    ReleaseMemory(entry);
  }
}

// ---- folder list ---------------------------------------------------------------------------

std::vector<std::string> Walk(const FolderList& list) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < list.FolderCount(); ++i) names.push_back(list.FolderName(i));
  return names;
}

// Adding a file's location adds its folder and returns 1. Folders already held are not added
// again. The walk runs in descending order: "/B/", "/A/C/", "/A/", "/".
TEST(FolderListTest, KeepsFoldersAndParentsSortedWithoutRepeats) {
  FolderList list;
  ASSERT_TRUE(list.IsCreated());
  EXPECT_EQ(list.AddFolder("SYSTEM/UPDATE.CAM"), 1);
  list.AddFolder("/SYSTEM/");
  list.AddFolder("/");
  EXPECT_EQ(Walk(list), (std::vector<std::string>{"/SYSTEM/", "/"}));

  list.ClearFolders();
  EXPECT_EQ(list.FolderCount(), 0);
  list.AddFolder("/B/");
  list.AddFolder("/A/");
  list.AddFolder("/A/C/");
  EXPECT_EQ(Walk(list), (std::vector<std::string>{"/B/", "/A/C/", "/A/", "/"}));

  // A folder already held keeps its date. A new dated one and its new parent "/D/" both take it,
  // in the shape shown by the expected entries: date 0x00112503 (month 11, day 25, year 03) and
  // time 0x00140509. Undated folders get 0x00010198.
  const FolderDateTime later = {2003, 11, 25, 14, 5, 9, 0};
  list.AddFolderDated("/A/", later);  // present already: keeps its date
  list.AddFolderDated("/D/E/", later);
  std::vector<ObjectEntry> entries(size_t(list.FolderCount()));
  // The export fills the entries in ascending order and returns 1. Given null, it returns 0.
  EXPECT_EQ(list.ExportEntries(entries.data()), 1);
  EXPECT_EQ(list.ExportEntries(nullptr), 0);
  struct Want {
    const char *path;
    uint32_t date, time;
  };
  const Want want[] = {{"/", 0x00010198, 0},          {"/A/", 0x00010198, 0},
                       {"/A/C/", 0x00010198, 0},      {"/B/", 0x00010198, 0},
                       {"/D/", 0x00112503, 0x00140509}, {"/D/E/", 0x00112503, 0x00140509}};
  ASSERT_EQ(entries.size(), std::size(want));
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].drive, 2);
    EXPECT_STREQ(entries[i].path, want[i].path);
    EXPECT_STREQ(entries[i].name, "");
    EXPECT_EQ(entries[i].date, want[i].date);
    EXPECT_EQ(entries[i].time, want[i].time);
  }

  // PushFront adds the leading slash and puts the folder first, ahead of the sorted ones, making
  // 7.
  EXPECT_EQ(list.PushFront("Z/"), 1);
  EXPECT_EQ(list.FolderName(0), std::string("/Z/"));
  EXPECT_EQ(list.FolderCount(), 7);
}

TEST(FolderListTest, DatesDecodeAroundTheCentury) {
  // The two-digit year maps to 1999 for 99, but to 2096 for 96 and 2000 for 00. A month of 0 is
  // kept as 0.
  FolderDateTime dt = DecodeBcdDateTime(0x00123199, 0x00235958);
  EXPECT_EQ(dt.year, 1999);
  EXPECT_EQ(dt.month, 12);
  EXPECT_EQ(dt.day, 31);
  EXPECT_EQ(dt.second, 58);
  EXPECT_EQ(DecodeBcdDateTime(0x00010196, 0).year, 2096);
  dt = DecodeBcdDateTime(0, 0);
  EXPECT_EQ(dt.year, 2000);
  EXPECT_EQ(dt.month, 0);
}

TEST(FolderListTest, AllocationFailuresAreReported) {
  // The first allocation fails, so the list is not created and adding to it returns 0.
  FailAllocationAfter(1);
  FolderList none;
  EXPECT_FALSE(none.IsCreated());
  EXPECT_EQ(none.AddFolder("/A/"), 0);
  FolderList list;
  // The second allocation, for the parent of /A/B/, fails, so AddFolder returns 0 and one folder
  // remains in the list.
  FailAllocationAfter(2);  // the parent of /A/B/
  EXPECT_EQ(list.AddFolder("/A/B/"), 0);
  FailAllocationAfter(0);
  EXPECT_EQ(list.FolderCount(), 1);
}

// ---- folder operations ---------------------------------------------------------------------

using FolderOperationTest = FakeCameraTest;

TEST_F(FolderOperationTest, ListFolderEntriesGathersEverySource) {
  // Even an empty card lists the root and /QV41001/, the fake camera's own folder.
  CameraLink& link = OpenLink();
  int32_t count = 0;
  ObjectEntry* entries = nullptr;
  ASSERT_EQ(ListFolderEntries(link, &count, &entries, false), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(entries[0].path, "/");
  EXPECT_STREQ(entries[1].path, "/QV41001/");
  ReleaseMemory(entries);

  m_camera.files = {{"DCIM/100CASIO/", "A.JPG", Pattern(1), 0x00060503, 0x00010203, {}, 0},
                    {"DCIM/100CASIO/", "B.JPG", Pattern(1), 0x00070503, 0, {}, 0},
                    {"SYSTEM/", "C.BIN", Pattern(1), {}, {}, {}, -100012}};
  m_camera.folderNames = {"MISC/"};
  m_camera.extraObjects = {"2:DCIM/101CASIO/X.JPG"};
  // With true, the folders come from file paths (with their parents), folder names and extra
  // objects, sorted without repeats. Entry 2 (/DCIM/100CASIO/) takes its first file's date, and
  // its new parent /DCIM/ the same. /SYSTEM/ is zeroed by C.BIN's failed query, and /MISC/ has the
  // default date.
  ASSERT_EQ(ListFolderEntries(link, &count, &entries, true), 0);
  std::vector<std::string> paths;
  for (int32_t i = 0; i < count; ++i) paths.push_back(entries[i].path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/DCIM/", "/DCIM/100CASIO/", "/DCIM/101CASIO/",
                                             "/MISC/", "/QV41001/", "/SYSTEM/"}));
  EXPECT_EQ(entries[2].date, 0x00060503u);  // the first file's date
  EXPECT_EQ(entries[2].time, 0x00010203u);
  EXPECT_EQ(entries[1].date, 0x00060503u);  // a new parent takes the same date
  EXPECT_EQ(entries[6].date, 0x00000000u);  // failed query: year 2000, month 0, day 0
  EXPECT_EQ(entries[4].date, 0x00010198u);
  ReleaseMemory(entries);

  // A failed property read fails the whole call with that code and returns no array.
  m_camera.failures[kDispGetProperty] = -100019;
  EXPECT_EQ(ListFolderEntries(link, &count, &entries, false), -100019);
  EXPECT_EQ(entries, nullptr);
}

TEST_F(FolderOperationTest, DeleteFolderObjectsEmptiesThenRemoves) {
  m_camera.files = {{"DCIM/100CASIO/", "A.JPG", {}, {}, {}, {}, 0},
                    {"DCIM/100CASIO/", "B.JPG", {}, {}, {}, {}, 0},
                    {"DCIM/100CASIO/", "C.JPG", {}, {}, {}, {}, 0},
                    {"DCIM/", "D.JPG", {}, {}, {}, {}, 0},
                    {"SYSTEM/", "UPDATE.CAM", {}, {}, {}, {}, 0},
                    {"MISC/", "KEEP.TXT", {}, {}, {}, {}, 0}};
  m_camera.folderNames = {"DCIM/", "DCIM/100CASIO/", "SYSTEM/"};
  CameraLink& link = OpenLink();
  // The locations of every delete call since the log was last cleared, in the order they were
  // sent.
  auto deleted = [&] {
    std::vector<std::string> out;
    for (const auto& call : m_camera.CallsOf(kDispDeleteObject)) out.push_back(call.locations[0]);
    return out;
  };

  // A folder holding files is emptied, each of its three files deleted in order, and is not
  // removed.
  ObjectSpec full{0xFFFF, 0xFFFF, "2:DCIM/100CASIO/"};
  EXPECT_EQ(DeleteFolderObjects(link, &full), 0);
  EXPECT_EQ(deleted(), (std::vector<std::string>{"2:DCIM/100CASIO/A.JPG", "2:DCIM/100CASIO/B.JPG",
                                                 "2:DCIM/100CASIO/C.JPG"}));
  EXPECT_TRUE(m_camera.Exchanges(kCmdRemoveFolder).empty());

  // A folder directly below the root: only its own objects, never those of its neighbours.
  m_camera.calls.clear();
  ObjectSpec system{0xFFFF, 0xFFFF, "2:SYSTEM/"};
  EXPECT_EQ(DeleteFolderObjects(link, &system), 0);
  EXPECT_EQ(deleted(), std::vector<std::string>{"2:SYSTEM/UPDATE.CAM"});

  m_camera.calls.clear();
  // An empty folder is removed by a 48-byte request: the head, drive 2 at 12 and the path at 16,
  // so its length field is 44.
  ObjectSpec empty{0xFFFF, 0xFFFF, "2:EMPTY/"};
  EXPECT_EQ(DeleteFolderObjects(link, &empty), 0);
  EXPECT_TRUE(deleted().empty());
  auto removals = m_camera.Exchanges(kCmdRemoveFolder);
  ASSERT_EQ(removals.size(), 1u);
  ASSERT_EQ(removals[0].request.size(), 48u);
  EXPECT_EQ(qv::GetBE32(removals[0].request.data()), 44u);
  EXPECT_EQ(qv::GetBE32(removals[0].request.data() + 12), 2u);
  EXPECT_EQ(Text(removals[0].request.data() + 16, 32), "EMPTY/");

  // Every folder, each before its parent, whatever order the camera lists them in; the card's
  // root named as a folder is every folder too.
  ObjectSpec all{0xFFFF, 0xFFFF, ""};
  // "", "2:" and "2:/" all name the root. All six files are deleted, and the three named folders
  // are removed deepest first: SYSTEM/, DCIM/100CASIO/, DCIM/.
  for (const char* location : {"", "2:", "2:/"}) {
    SCOPED_TRACE(location);
    m_camera.calls.clear();
    ObjectSpec root{0xFFFF, 0xFFFF, {}};
    std::snprintf(root.location, sizeof root.location, "%s", location);
    EXPECT_EQ(DeleteFolderObjects(link, &root), 0);
    EXPECT_EQ(deleted().size(), 6u);
    removals = m_camera.Exchanges(kCmdRemoveFolder);
    ASSERT_EQ(removals.size(), 3u);
    EXPECT_EQ(Text(removals[0].request.data() + 16, 32), "SYSTEM/");
    EXPECT_EQ(Text(removals[1].request.data() + 16, 32), "DCIM/100CASIO/");
    EXPECT_EQ(Text(removals[2].request.data() + 16, 32), "DCIM/");
  }

  m_camera.calls.clear();
  // A failing delete stops the walk at once: one delete was sent, and its code is returned.
  m_camera.failures[kDispDeleteObject] = -100039;
  EXPECT_EQ(DeleteFolderObjects(link, &all), -100039);
  EXPECT_EQ(deleted().size(), 1u);
}

TEST_F(FolderOperationTest, RelocateFolderMovesObjectsThenRemovesTheOldFolder) {
  CameraLink& link = OpenLink();
  ObjectSpec oldFolder{1, 2, "100CASIO"};
  ObjectSpec newFolder{1, 2, "200CASIO"};

  // A stored list holding only the old folder's record moves nothing and removes DCIM/100CASIO/.
  m_camera.storedObjects = {"2:DCIM/100CASIO/"};
  EXPECT_EQ(RelocateFolder(link, &oldFolder, &newFolder), 0);
  EXPECT_TRUE(m_camera.CallsOf(kDispPlaceInFolder).empty());
  auto removals = m_camera.Exchanges(kCmdRemoveFolder);
  ASSERT_EQ(removals.size(), 1u);
  EXPECT_EQ(Text(removals[0].request.data() + 16, 32), "DCIM/100CASIO/");

  m_camera.calls.clear();
  // Two place calls: the first with the integer 0, the second with the new folder's name and the
  // two objects of the old folder. DCIM/099CASIO/Z.JPG is left out.
  m_camera.storedObjects = {"2:DCIM/099CASIO/Z.JPG", "2:DCIM/100CASIO/", "2:DCIM/100CASIO/A.JPG",
                            "2:DCIM/100CASIO/B.JPG"};
  EXPECT_EQ(RelocateFolder(link, &oldFolder, &newFolder), 0);
  auto places = m_camera.CallsOf(kDispPlaceInFolder);
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0].ints, std::vector<int32_t>{0});
  EXPECT_EQ(places[1].locations, (std::vector<std::string>{"200CASIO", "2:DCIM/100CASIO/A.JPG",
                                                           "2:DCIM/100CASIO/B.JPG"}));
  EXPECT_EQ(m_camera.Exchanges(kCmdRemoveFolder).size(), 1u);

  // No folder record: nothing is removed.
  m_camera.calls.clear();
  // No folder record among the stored objects, so nothing is removed.
  m_camera.storedObjects = {"2:DCIM/100CASIO/A.JPG"};
  EXPECT_EQ(RelocateFolder(link, &oldFolder, &newFolder), 0);
  EXPECT_TRUE(m_camera.Exchanges(kCmdRemoveFolder).empty());

  // A refused removal does not fail the relocation; its status stays in lastResult, whether
  // the camera refuses it or it is refused before anything is sent.
  m_camera.hook = [](uint16_t command, const uint8_t*) -> std::optional<FakeReply> {
    if (command != kCmdRemoveFolder) return std::nullopt;
    return FakeReply{-100014, {}, -1};
  };
  struct Refusal {
    const char* folderRecord;
    int32_t status;
  };
  // The second record's path is longer than the 31 characters a path field holds, so its removal
  // is refused before anything is sent. In both cases the relocation returns 0 and the status
  // stays in lastResult.
  for (const Refusal& r : {Refusal{"2:DCIM/100CASIO/", -100014},
                           Refusal{"2:ABCDEFGHIJKLMNOPQRSTUVWXYZ/100CASIO/", kResultBadArgument}}) {
    SCOPED_TRACE(r.folderRecord);
    m_camera.storedObjects = {r.folderRecord};
    EXPECT_EQ(RelocateFolder(link, &oldFolder, &newFolder), 0);
    EXPECT_EQ(link.lastResult, r.status);
  }
  m_camera.hook = nullptr;

  m_camera.storedObjects = {"2:DCIM/100CASIO/A.JPG"};
  // A failing place call fails the relocation with its code.
  m_camera.failures[kDispPlaceInFolder] = -100025;
  EXPECT_EQ(RelocateFolder(link, &oldFolder, &newFolder), -100025);
}

TEST_F(FolderOperationTest, CountObjectsAndRemovalOfLongLocations) {
  m_camera.files = {{"SYSTEM/", "A.BIN", {}, {}, {}, {}, 0}, {"SYSTEM/", "B.BIN", {}, {}, {}, {}, 0}};
  m_camera.extraObjects = {"2:DCIM/100CASIO/X.JPG"};
  CameraLink& link = OpenLink();
  int32_t files = -1, extra = -1, folders = -1;
  // Two listed files, one extra object, and five folders from the files' paths, the extra object's
  // path and the fake's own folder.
  EXPECT_EQ(CountObjects(link, &files, &extra, &folders), 0);
  EXPECT_EQ(files, 2);
  EXPECT_EQ(extra, 1);
  EXPECT_EQ(folders, 5);  // /, /DCIM/, /DCIM/100CASIO/, /QV41001/, /SYSTEM/

  m_camera.calls.clear();
  // The path "ABCDEFGHIJKLMNOPQRSTUVWXYZ/ABCDE/" is 33 characters, more than the 31 a path field
  // holds, so RemoveFolder refuses it with no call to the camera.
  ObjectSpec tooLong{0xFFFF, 0xFFFF, "2:ABCDEFGHIJKLMNOPQRSTUVWXYZ/ABCDE/"};
  EXPECT_EQ(RemoveFolder(link, &tooLong), kResultBadArgument);
  EXPECT_TRUE(m_camera.calls.empty());
}

}  // namespace
}  // namespace fwltest
