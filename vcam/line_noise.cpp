// The noise model of vcam serve --noise.
#include "vcam/line_noise.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace vcam {

namespace {

// A decimal number, written alone: no space before or after it (strtod would skip a leading
// one and take "inf" or hexadecimal too).
bool Rate(const std::string& text, double* v) {
  // The character filter rejects spaces, signs of hexadecimal or "inf"/"nan" before strtod sees
  // them, while "1e-3" still passes.
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  *v = std::strtod(text.c_str(), &end);
  // *end == '\0' refuses text that strtod stops short in, such as "0.5.5" or "1e". errno catches
  // ERANGE, and the value must lie from 0 to 1.
  return errno == 0 && *end == '\0' && *v >= 0 && *v <= 1;
}

bool Whole(const std::string& text, uint64_t max, uint64_t* v) {
  // Only digits are accepted, so no sign or space reaches strtoull. A value beyond UINT64_MAX sets
  // ERANGE and fails.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  *v = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0 && *v <= max;
}

}  // namespace

// Items are comma-separated key=value pairs, applied in order, so a later item wins:
// "flip=0.1,flip-out=0" leaves flipIn at 0.1 and flipOut at 0. The spec is written only once every
// item has passed, and empty text gives the defaults.
bool ParseNoise(const std::string& text, NoiseSpec* spec, std::string* error) {
  NoiseSpec s;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    bool ok = eq != std::string::npos;
    // An item without '=' skips the key lookup and is reported as a bad item, not as an unknown
    // key.
    if (!ok) {
    } else if (key == "seed") {
      ok = Whole(value, UINT64_MAX, &s.seed);
    } else if (key == "flip") {
      ok = Rate(value, &s.flipIn);
      s.flipOut = s.flipIn;
    } else if (key == "flip-in") {
      ok = Rate(value, &s.flipIn);
    } else if (key == "flip-out") {
      ok = Rate(value, &s.flipOut);
    } else if (key == "truncate") {
      ok = Rate(value, &s.truncate);
    } else if (key == "drop") {
      ok = Rate(value, &s.drop);
    } else if (key == "lose-in") {
      ok = Rate(value, &s.loseIn);
    } else if (key == "add-in") {
      ok = Rate(value, &s.addIn);
    } else if (key == "truncate-in") {
      ok = Rate(value, &s.truncateIn);
    } else if (key == "drop-in") {
      ok = Rate(value, &s.dropIn);
    } else if (key == "late") {
      const size_t colon = value.find(':');
      uint64_t ms = 0;
      // "0.05:300" sets late to 0.05 and lateMs to 300. MS is capped at 60000, so it fits in an
      // int.
      ok = colon != std::string::npos && Rate(value.substr(0, colon), &s.late) &&
           Whole(value.substr(colon + 1), 60000, &ms);
      s.lateMs = int(ms);
    } else {
      *error = "unknown noise '" + key + "' (seed, flip, flip-in, flip-out, truncate, drop, late, lose-in, add-in, "
               "truncate-in, drop-in)";
      return false;
    }
    if (!ok) {
      *error = "bad noise '" + item +
               "': rates are 0 to 1, the seed a whole number, late RATE:MS with MS up to 60000";
      return false;
    }
  }
  *spec = s;
  return true;
}

void LineNoise::Flipper::Draw() {
  // The geometric draw counts the bytes to let pass untouched before the next hit. A rate of 1
  // gives 0, which hits every byte.
  gap = rate >= 1 ? 0 : std::geometric_distribution<uint64_t>(rate)(random);
}

size_t LineNoise::Flipper::Damage(uint8_t* data, size_t size) {
  if (rate <= 0) return 0;
  size_t flipped = 0, at = 0;
  // The gap carries across calls, so how reads are chunked does not move the hits. With gap 5, a
  // 3-byte call flips nothing and leaves gap 2; a following 4-byte call then hits its byte 2,
  // which is byte 5 overall.
  while (size - at > gap) {
    at += size_t(gap);
    // Each hit flips one of the byte's eight bits, drawn from the same generator as the gaps.
    data[at] ^= uint8_t(1u << (random() & 7));
    ++flipped;
    ++at;
    Draw();
  }
  gap -= size - at;
  return flipped;
}

LineNoise::LineNoise(const NoiseSpec& spec) : spec_(spec) {
  // One stream per kind of damage, so that how the bytes happen to be read in chunks does not
  // change which are damaged.
  std::seed_seq seeds{uint32_t(spec.seed), uint32_t(spec.seed >> 32)};
  uint64_t s[6];
  // seed_seq expands the 64-bit seed into twelve 32-bit words, which fill the six 64-bit seeds.
  seeds.generate(reinterpret_cast<uint32_t*>(s), reinterpret_cast<uint32_t*>(s + 6));
  in_.rate = spec.flipIn;
  in_.random.seed(s[0]);
  out_.rate = spec.flipOut;
  out_.random.seed(s[1]);
  fate_.seed(s[2]);
  lose_.rate = spec.loseIn;
  lose_.random.seed(s[3]);
  add_.rate = spec.addIn;
  add_.random.seed(s[4]);
  fateIn_.seed(s[5]);
  // Only positive rates are drawn for, since the geometric distribution needs a rate above 0.
  for (Flipper* f : {&in_, &out_, &lose_, &add_})
    if (f->rate > 0) f->Draw();
}

// The positions (within size bytes of its stream) a flipper's rate picks, in order.
static std::vector<size_t> Picks(uint64_t* gap, double rate, std::mt19937_64& random, size_t size) {
  std::vector<size_t> at;
  // Works like Flipper::Damage, but returns the hit positions instead of flipping them. The gap
  // persists through the pointer.
  if (rate <= 0) return at;
  size_t next = 0;
  while (size - next > *gap) {
    next += size_t(*gap);
    at.push_back(next++);
    *gap = rate >= 1 ? 0 : std::geometric_distribution<uint64_t>(rate)(random);
  }
  *gap -= size - next;
  return at;
}

LineNoise::Received LineNoise::DamageReceived(std::vector<uint8_t>* bytes) {
  Received r;
  std::uniform_real_distribution<double> chance(0, 1);
  // Both draws for every read, so that one kind of damage does not shift the other.
  const bool drop = chance(fateIn_) < spec_.dropIn;
  const bool cut = chance(fateIn_) < spec_.truncateIn;
  const double where = chance(fateIn_);
  // An empty read is neither dropped nor counted as dropped.
  if (drop && !bytes->empty()) {
    r.dropped = true;
    ++counts_.droppedIn;
    bytes->clear();
    return r;
  }
  if (cut && bytes->size() > 1) {
    r.truncatedFrom = bytes->size();
    // The new length runs from 1 to size - 1: for 10 bytes with where 0.5, 1 + 4.5 truncates to 5
    // bytes.
    bytes->resize(1 + size_t(where * double(bytes->size() - 1)));
    ++counts_.truncatedIn;
  }
  // Bytes lost and stray bytes added, by their place in what arrived.
  const std::vector<size_t> lose = Picks(&lose_.gap, lose_.rate, lose_.random, bytes->size());
  const std::vector<size_t> add = Picks(&add_.gap, add_.rate, add_.random, bytes->size());
  if (!lose.empty() || !add.empty()) {
    std::vector<uint8_t> out;
    out.reserve(bytes->size() + add.size());
    size_t l = 0, a = 0;
    // A stray byte follows position i even when the byte at i is lost, so a position in both lists
    // is replaced: ABCD with lose {2} and add {2} becomes AB?D.
    for (size_t i = 0; i < bytes->size(); ++i) {
      if (l < lose.size() && lose[l] == i) {
        ++l;
      } else {
        out.push_back((*bytes)[i]);
      }
      if (a < add.size() && add[a] == i) {
        out.push_back(uint8_t(add_.random()));
        ++a;
      }
    }
    r.lost = lose.size();
    r.added = add.size();
    counts_.lostIn += r.lost;
    counts_.addedIn += r.added;
    bytes->swap(out);
  }
  // Flips come last, on the changed bytes, and only these bytes count as received. A dropped read
  // returned earlier and reaches neither.
  r.flipped = DamageReceived(bytes->data(), bytes->size());
  return r;
}

size_t LineNoise::DamageReceived(uint8_t* data, size_t size) {
  counts_.bytesReceived += size;
  const size_t n = in_.Damage(data, size);
  counts_.bitsFlippedIn += n;
  return n;
}

LineNoise::Fate LineNoise::DamageReply(std::vector<uint8_t>* frame) {
  Fate f;
  ++counts_.replies;
  std::uniform_real_distribution<double> chance(0, 1);
  // Each draw is made for every reply, so that one kind of damage does not shift the others.
  const bool drop = chance(fate_) < spec_.drop;
  const bool cut = chance(fate_) < spec_.truncate;
  const double where = chance(fate_);
  const bool late = chance(fate_) < spec_.late;
  // A dropped reply skips flips, is not added to bytesSent and is not held back.
  if (drop) {
    f.dropped = true;
    frame->clear();
    ++counts_.dropped;
    return f;
  }
  if (cut && frame->size() > 1) {
    // At least one byte goes, and never the whole frame.
    f.truncatedFrom = frame->size();
    frame->resize(1 + size_t(where * double(frame->size() - 1)));
    ++counts_.truncated;
  }
  f.flipped = out_.Damage(frame->data(), frame->size());
  counts_.bitsFlippedOut += f.flipped;
  // Counts what is actually sent, after any cut.
  counts_.bytesSent += frame->size();
  // Lateness is independent of the cut and the flips; the caller holds the frame back for lateMs.
  if (late) {
    f.lateMs = spec_.lateMs;
    ++counts_.late;
  }
  return f;
}

std::string LineNoise::Summary() const {
  std::ostringstream s;
  const Counts& c = counts_;
  s << "noise seed=" << spec_.seed << " received=" << c.bytesReceived
    << " flipped-in=" << c.bitsFlippedIn << " replies=" << c.replies << " sent=" << c.bytesSent
    << " flipped-out=" << c.bitsFlippedOut << " dropped=" << c.dropped
    << " truncated=" << c.truncated << " late=" << c.late;
  // The input-side counters are printed only when a request damage other than flips was asked for.
  if (spec_.loseIn > 0 || spec_.addIn > 0 || spec_.truncateIn > 0 || spec_.dropIn > 0)
    s << " lost-in=" << c.lostIn << " added-in=" << c.addedIn << " truncated-in=" << c.truncatedIn
      << " dropped-in=" << c.droppedIn;
  return s.str();
}

}  // namespace vcam
