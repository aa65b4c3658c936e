// Damage the link server does to its own line on purpose (vcam serve --noise), to show how the
// link stands a noisy line: bits flipped at a rate per byte in each direction, replies cut short,
// replies dropped, replies sent late; on the way in, bytes lost or added, and what one read
// brings (on a socket, one request) cut short or dropped. Seeded: the same seed over the same
// traffic damages the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vcam {

struct NoiseSpec {
  uint64_t seed = 1;
  double flipIn = 0;    // chance per byte received that one of its bits is flipped
  double flipOut = 0;   // the same for each byte sent
  double truncate = 0;  // chance that a reply is cut short (some of its bytes never sent)
  double drop = 0;      // chance that a reply is not sent at all
  double late = 0;      // chance that a reply is held back lateMs before it is sent
  int lateMs = 0;
  double loseIn = 0;      // chance per byte received that it is lost
  double addIn = 0;       // chance per byte received that a stray byte follows it
  double truncateIn = 0;  // chance that what one read brings is cut short
  double dropIn = 0;      // chance that what one read brings is lost whole
  bool Any() const {
    return flipIn > 0 || flipOut > 0 || truncate > 0 || drop > 0 || late > 0 || loseIn > 0 || addIn > 0 ||
           truncateIn > 0 || dropIn > 0;
  }
};

// Reads "seed=7,flip=0.001,truncate=0.1,drop=0.1,late=0.05:300" (docs/vcam.md); "flip" sets both
// directions, "flip-in" and "flip-out" one each. False with *error set on anything else.
bool ParseNoise(const std::string& text, NoiseSpec* spec, std::string* error);

class LineNoise {
 public:
  explicit LineNoise(const NoiseSpec& spec);

  // Flips bits of bytes just received, in place; the number of bits flipped.
  size_t DamageReceived(uint8_t* data, size_t size);

  // All the damage on what one read brought: dropped whole or cut short, then bytes lost and
  // stray bytes added (each placed by its position in the stream, as flips are), then flips.
  struct Received {
    bool dropped = false;
    size_t truncatedFrom = 0;  // the read's length before it was cut (0: not cut)
    size_t lost = 0, added = 0, flipped = 0;
    bool Damaged() const { return dropped || truncatedFrom || lost || added || flipped; }
  };
  Received DamageReceived(std::vector<uint8_t>* bytes);

  // What happens to one reply frame on its way out. The frame is changed in place: cut short
  // and/or bits flipped; a dropped frame is left empty.
  struct Fate {
    bool dropped = false;
    size_t truncatedFrom = 0;  // the frame's length before it was cut (0: not cut)
    size_t flipped = 0;        // bits flipped in what is sent
    int lateMs = 0;            // how long to hold it back
    bool Damaged() const { return dropped || truncatedFrom || flipped || lateMs; }
  };
  Fate DamageReply(std::vector<uint8_t>* frame);

  struct Counts {
    uint64_t bytesReceived = 0, bitsFlippedIn = 0;
    uint64_t replies = 0, bytesSent = 0, bitsFlippedOut = 0;
    uint64_t dropped = 0, truncated = 0, late = 0;
    uint64_t lostIn = 0, addedIn = 0, truncatedIn = 0, droppedIn = 0;
  };
  const Counts& counts() const { return counts_; }
  // One line: "noise seed=7 received=... flipped-in=... replies=... dropped=... ..."; the
  // request damage (lost-in, added-in, truncated-in, dropped-in) only when it was asked for.
  std::string Summary() const;

 private:
  // Bytes to let pass before the next flip in one direction: geometric in the rate.
  struct Flipper {
    double rate = 0;
    std::mt19937_64 random;
    uint64_t gap = 0;
    void Draw();
    size_t Damage(uint8_t* data, size_t size);
  };
  NoiseSpec spec_;
  Flipper in_, out_, lose_, add_;
  std::mt19937_64 fate_, fateIn_;
  Counts counts_;
};

}  // namespace vcam
