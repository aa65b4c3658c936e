#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vcam/line_noise.h"

namespace {

TEST(LineNoise, ReadsItsSpecAndRefusesAnythingElse) {
  vcam::NoiseSpec s;
  std::string error;
  ASSERT_TRUE(vcam::ParseNoise("seed=7,flip=0.001,truncate=0.1,drop=0.2,late=0.05:300", &s, &error)) << error;
  EXPECT_EQ(s.seed, 7u);
  EXPECT_DOUBLE_EQ(s.flipIn, 0.001);
  EXPECT_DOUBLE_EQ(s.flipOut, 0.001);
  EXPECT_DOUBLE_EQ(s.truncate, 0.1);
  EXPECT_DOUBLE_EQ(s.drop, 0.2);
  EXPECT_DOUBLE_EQ(s.late, 0.05);
  EXPECT_EQ(s.lateMs, 300);
  ASSERT_TRUE(vcam::ParseNoise("lose-in=0.01,add-in=0.02,truncate-in=0.03,drop-in=0.04", &s, &error)) << error;
  EXPECT_DOUBLE_EQ(s.loseIn, 0.01);
  EXPECT_DOUBLE_EQ(s.addIn, 0.02);
  EXPECT_DOUBLE_EQ(s.truncateIn, 0.03);
  EXPECT_DOUBLE_EQ(s.dropIn, 0.04);
  EXPECT_TRUE(s.Any());
  ASSERT_TRUE(vcam::ParseNoise("flip-out=1", &s, &error)) << error;
  EXPECT_EQ(s.flipIn, 0);
  EXPECT_EQ(s.flipOut, 1);
  for (const char* bad : {"flip=2", "flip=-0.1", "flip=x", "drop", "late=0.1", "late=0.1:x",
                          "late=0.1:70000", "seed=-1", "colour=1", "flip=0.1,,drop=0.1",
                          // a rate is a number alone, spaces before as after it refused
                          "flip= 0.1", "flip=0.1 ", "drop=\t0.1", "late= 0.1:300", "flip=inf",
                          "truncate=0x0.1p0", "lose-in=1.5", "drop-in=x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(vcam::ParseNoise(bad, &s, &error));
    EXPECT_FALSE(error.empty());
  }
}

// The bits flipped depend on the seed and the position in the stream only: not on how the
// bytes happen to be read in chunks. The rate holds over a long stream.
TEST(LineNoise, FlipsAreSeededAtTheirRateWhateverTheChunks) {
  vcam::NoiseSpec spec;
  spec.seed = 11;
  spec.flipIn = 0.001;
  const std::vector<uint8_t> clean(1'000'000, 0);
  std::vector<uint8_t> whole = clean, chunked = clean;
  vcam::LineNoise a(spec), b(spec);
  const size_t flipped = a.DamageReceived(whole.data(), whole.size());
  std::mt19937 random(3);
  for (size_t at = 0; at < chunked.size();) {
    const size_t n = std::min<size_t>(chunked.size() - at, 1 + random() % 9000);
    b.DamageReceived(chunked.data() + at, n);
    at += n;
  }
  EXPECT_EQ(whole, chunked);
  EXPECT_GT(flipped, 850u);
  EXPECT_LT(flipped, 1150u);
  size_t bits = 0;
  for (uint8_t v : whole) bits += size_t(__builtin_popcount(v));
  EXPECT_EQ(bits, flipped);
  EXPECT_EQ(a.counts().bitsFlippedIn, flipped);

  spec.seed = 12;
  std::vector<uint8_t> other = clean;
  vcam::LineNoise(spec).DamageReceived(other.data(), other.size());
  EXPECT_NE(other, whole);
}

TEST(LineNoise, RepliesAreDroppedCutOrHeldBackAtTheirRates) {
  vcam::NoiseSpec spec;
  spec.seed = 5;
  spec.drop = 0.1;
  spec.truncate = 0.2;
  spec.late = 0.3;
  spec.lateMs = 40;
  vcam::LineNoise noise(spec);
  const std::vector<uint8_t> frame(100, 0x55);
  int dropped = 0, cut = 0, late = 0;
  for (int i = 0; i < 10000; ++i) {
    std::vector<uint8_t> f = frame;
    const vcam::LineNoise::Fate fate = noise.DamageReply(&f);
    if (fate.dropped) {
      ++dropped;
      EXPECT_TRUE(f.empty());
      continue;
    }
    if (fate.truncatedFrom) {
      ++cut;
      EXPECT_EQ(fate.truncatedFrom, 100u);
      EXPECT_GE(f.size(), 1u);
      EXPECT_LT(f.size(), 100u);
    } else {
      EXPECT_EQ(f, frame);
    }
    if (fate.lateMs) {
      ++late;
      EXPECT_EQ(fate.lateMs, 40);
    }
  }
  EXPECT_NEAR(dropped, 1000, 150);
  EXPECT_NEAR(cut, 9000 * 0.2, 200);
  EXPECT_NEAR(late, 9000 * 0.3, 250);
  EXPECT_EQ(noise.counts().dropped, uint64_t(dropped));
  EXPECT_EQ(noise.counts().truncated, uint64_t(cut));
  EXPECT_EQ(noise.counts().late, uint64_t(late));
}

// Requests are damaged as replies are: what a read brings is dropped or cut short at its rates,
// bytes are lost and stray ones added at theirs, and what is left of the stream keeps its order.
TEST(LineNoise, RequestsLoseAndGainBytesAndAreCutOrDropped) {
  vcam::NoiseSpec spec;
  spec.seed = 9;
  spec.dropIn = 0.1;
  spec.truncateIn = 0.2;
  spec.loseIn = 0.001;
  spec.addIn = 0.001;
  vcam::LineNoise noise(spec);
  int dropped = 0, cut = 0;
  size_t lost = 0, added = 0;
  for (int i = 0; i < 5000; ++i) {
    // A read of 200 counting bytes.
    std::vector<uint8_t> read(200);
    for (size_t k = 0; k < read.size(); ++k) read[k] = uint8_t(k);
    const vcam::LineNoise::Received r = noise.DamageReceived(&read);
    if (r.dropped) {
      ++dropped;
      EXPECT_TRUE(read.empty());
      continue;
    }
    cut += r.truncatedFrom ? 1 : 0;
    lost += r.lost;
    added += r.added;
    if (!r.truncatedFrom) {
      EXPECT_EQ(read.size(), 200 - r.lost + r.added);
    }
    if (r.lost == 0 && r.added == 0) {
      // Cut or whole, it is a start of the read.
      for (size_t k = 0; k < read.size(); ++k) ASSERT_EQ(read[k], uint8_t(k));
    }
  }
  EXPECT_NEAR(dropped, 500, 90);
  EXPECT_NEAR(cut, 4500 * 0.2, 120);
  EXPECT_GT(lost, 0u);
  EXPECT_GT(added, 0u);
  EXPECT_EQ(noise.counts().droppedIn, uint64_t(dropped));
  EXPECT_EQ(noise.counts().truncatedIn, uint64_t(cut));
  EXPECT_EQ(noise.counts().lostIn, lost);
  EXPECT_EQ(noise.counts().addedIn, added);
  EXPECT_NE(noise.Summary().find(" dropped-in=" + std::to_string(dropped)), std::string::npos);
}

}  // namespace
