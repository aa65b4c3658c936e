/*
 * Turns a setting written by its meaning into its numeric code, and lists the meanings a key
 * accepts. Both ask SettingMeaning for every code from kLowestCode to kHighestCode on the given
 * model. Matching ignores case, drops spaces, hyphens and underscores, and drops the first
 * "value", so "Zoom-140" and "zoom value 140" compare equal.
 */
#include "tools/camctl/setting_names.h"

#include <cctype>

#include "tools/camctl/text.h"

namespace camctl {
namespace {

// The codes a meaning is looked for among: every table of the settings lies within them.
constexpr int32_t kLowestCode = 0;
constexpr int32_t kHighestCode = 16;
// The coefficients' meaning is their code over 4000: a number, not a name.
bool Named(const std::string& key) { return key != "wbcr" && key != "wbcg" && key != "wbcb"; }

std::string Folded(const std::string& text) {
  std::string folded;
  for (char c : text)
    if (c != ' ' && c != '-' && c != '_')
      folded += char(std::tolower(static_cast<unsigned char>(c)));
  // Only the first "value" is removed, so "zoomvalue140" becomes "zoom140".
  const size_t value = folded.find("value");
  if (value != std::string::npos) folded.erase(value, 5);
  return folded;
}

bool IsWholeNumber(const std::string& text) {
  // A lone sign starts the scan at index 1, which equals the size, so it is refused; "-3" passes
  // and "3a" fails.
  size_t i = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

}  // namespace

std::string CodeForMeaning(const std::string& assignment, int32_t modelCode) {
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos) return assignment;
  const std::string key = assignment.substr(0, eq), value = assignment.substr(eq + 1);
  // Numbers, empty values and the three coefficient keys pass through unchanged, so
  // ParseAssignment judges them and reports its own error.
  if (value.empty() || IsWholeNumber(value) || !Named(key)) return assignment;
  const std::string wanted = Folded(value);
  for (int32_t code = kLowestCode; code <= kHighestCode; ++code) {
    const std::string meaning = SettingMeaning(key, code, modelCode);
    // Codes are tried in ascending order, so the lowest code whose folded meaning matches is the
    // one returned.
    if (!meaning.empty() && Folded(meaning) == wanted) return key + "=" + std::to_string(code);
  }
  return assignment;
}

std::vector<std::string> MeaningsOf(const std::string& key, int32_t modelCode) {
  std::vector<std::string> meanings;
  if (!Named(key)) return meanings;
  for (int32_t code = kLowestCode; code <= kHighestCode; ++code) {
    std::string meaning = SettingMeaning(key, code, modelCode);
    if (meaning.empty()) continue;
    std::string word;
    // Unlike Folded, only spaces are dropped here, so "time-lapse" keeps its hyphen and its case.
    for (char c : meaning)
      if (c != ' ') word += c;
    const size_t value = word.find("value");
    if (value != std::string::npos) word.erase(value, 5);
    meanings.push_back(word);
  }
  return meanings;
}

}  // namespace camctl
