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
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  *v = std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0' && *v >= 0 && *v <= 1;
}

bool Whole(const std::string& text, uint64_t max, uint64_t* v) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  *v = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0 && *v <= max;
}

}  // namespace

bool ParseNoise(const std::string& text, NoiseSpec* spec, std::string* error) {
  NoiseSpec s;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    bool ok = eq != std::string::npos;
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
    } else if (key == "late") {
      const size_t colon = value.find(':');
      uint64_t ms = 0;
      ok = colon != std::string::npos && Rate(value.substr(0, colon), &s.late) &&
           Whole(value.substr(colon + 1), 60000, &ms);
      s.lateMs = int(ms);
    } else {
      *error = "unknown noise '" + key + "' (seed, flip, flip-in, flip-out, truncate, drop, late)";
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
  gap = rate >= 1 ? 0 : std::geometric_distribution<uint64_t>(rate)(random);
}

size_t LineNoise::Flipper::Damage(uint8_t* data, size_t size) {
  if (rate <= 0) return 0;
  size_t flipped = 0, at = 0;
  while (size - at > gap) {
    at += size_t(gap);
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
  uint64_t s[3];
  seeds.generate(reinterpret_cast<uint32_t*>(s), reinterpret_cast<uint32_t*>(s + 3));
  in_.rate = spec.flipIn;
  in_.random.seed(s[0]);
  out_.rate = spec.flipOut;
  out_.random.seed(s[1]);
  fate_.seed(s[2]);
  if (in_.rate > 0) in_.Draw();
  if (out_.rate > 0) out_.Draw();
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
  counts_.bytesSent += frame->size();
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
  return s.str();
}

}  // namespace vcam
