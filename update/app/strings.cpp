// The installer's string tables and the rule that picks one.
#include "update/app/strings.h"

#include <cstdio>

namespace veltra {

namespace {

// ---- Japanese texts, written readably and turned into glyph indexes when compiled -----------

// The glyph order of font 30: punctuation, the hiragana and katakana blocks in code order, then
// the kanji of the installer's messages. It follows the font's table (glyphs_ja.cpp) entry for
// entry; the tests hold every text written here to that table.
constexpr char32_t kFontPunctuation[] = U"　、。「」『』！？ー・…～（）：";  // 1..16
constexpr int kFontHiraganaFirst = 17;                                       // U+3041..U+3093
constexpr int kFontKatakanaFirst = 100;                                      // U+30A1..U+30F6
constexpr int kFontKanjiFirst = 186;
constexpr char32_t kFontKanji[] =
    U"開始終了同意拒否更新中止電源現在後使用者許諾契約押条項従切警告完入成功次前変行池残量不足互"
    U"換性対応破損一部見実時間内専社版本体取消失敗確認書";

constexpr int FontGlyphIndex(char32_t c) {
  for (int i = 0; kFontPunctuation[i]; ++i)
    if (kFontPunctuation[i] == c) return 1 + i;
  if (c >= U'ぁ' && c <= U'ん') return kFontHiraganaFirst + int(c - U'ぁ');
  if (c >= U'ァ' && c <= U'ヶ') return kFontKatakanaFirst + int(c - U'ァ');
  for (int i = 0; kFontKanji[i]; ++i)
    if (kFontKanji[i] == c) return kFontKanjiFirst + i;
  return 0;
}
static_assert(FontGlyphIndex(U'　') == 1 && FontGlyphIndex(U'：') == 16);
static_assert(FontGlyphIndex(U'ん') == 99 && FontGlyphIndex(U'ヶ') == 185);
static_assert(FontGlyphIndex(U'書') == 255);

// Called only while compiling a text; a call means the text cannot be drawn in font 30, and
// stops the build.
void CharacterMissingFromTheJapaneseFont() {}
void JapaneseTextTooLong() {}

consteval JapaneseText Ja(const char32_t* readable) {
  JapaneseText t{readable, {}};
  int n = 0;
  for (const char32_t* p = readable; *p; ++p) {
    const int index = FontGlyphIndex(*p);
    if (index == 0) CharacterMissingFromTheJapaneseFont();
    if (n >= kJapaneseTextBytes - 1) JapaneseTextTooLong();
    t.glyphs[n++] = char(index);
  }
  return t;
}

template <size_t N, size_t... I>
constexpr std::array<LUIString, N> GlyphTable(const std::array<JapaneseText, N>& texts,
                                              std::index_sequence<I...>) {
  return {{{kFontJapanese, 0, texts[I].glyphs}...}};
}

constexpr const char kInvalidIndexText[] = "Invalid string index.";

}  // namespace

// Soft-key labels (1 to 9) are short enough for a third of the bar; message lines fit the
// screen's width at the size they are drawn in (docs/screens.md).
constexpr std::array<JapaneseText, kLUIStringCount> gJapaneseTexts = {{
    Ja(U""),                            //  0
    Ja(U"開始"),                        //  1 Start
    Ja(U"終了"),                        //  2 Quit
    Ja(U"はい"),                        //  3 Yes
    Ja(U"いいえ"),                      //  4 No
    Ja(U"同意"),                        //  5 Agree
    Ja(U"拒否"),                        //  6 Decline
    Ja(U"更新"),                        //  7 Update
    Ja(U"中止"),                        //  8 Abort
    Ja(U"電源オフ"),                    //  9 Shutdown
    Ja(U"コーベルテクノロジー"),        // 10 Corvel Technology
    Ja(U"プレゼンツ"),                  // 11 presents
    Ja(U"ベルトラ"),                    // 12 Veltra
    Ja(U"更新"),                        // 13 Installer (beside its version: four glyphs at most)
    Ja(U"コーベルテクノロジー社"),      // 14 rights notice (the font has no digits or ©)
    Ja(U"ファームウェア"),              // 15 Current Firmware (clear of the logos)
    Ja(U"バージョン　"),                // 16 Version
    Ja(U"更新後のバージョン　"),        // 17 Update to version
    Ja(U"エンドユーザー"),              // 18 End User
    Ja(U"使用許諾契約書"),              // 19 License Agreement
    Ja(U"「同意」を押すと、"),          // 20 By pressing AGREE you
    Ja(U"カメラのソフトウェア"),        // 21 agree to follow the terms
    Ja(U"使用許諾契約の条項に"),        // 22 of your camera software
    Ja(U"従うことに同意します。"),      // 23 license agreement.
    Ja(U"更新中は"),                    // 24 Do not turn off your
    Ja(U"カメラの電源を"),              // 25 camera during the
    Ja(U"切らないでください！"),        // 26 update process!
    Ja(U"警告"),                        // 27 WARNING
    Ja(U"更新が完了するまで"),          // 28 Keep power on
    Ja(U"電源を入れたままに"),          // 29 until update process
    Ja(U"してください。"),              // 30 is complete.
    Ja(U"ファームウェアを更新中…"),     // 31 updating FIRMWARE file...
    Ja(U"リソースを更新中…"),           // 32 updating RESOURCE file...
    Ja(U"ファームウェアの更新に"),      // 33 Firmware update
    Ja(U"成功しました！"),              // 34 successful!
    Ja(U"次に使用する前に"),            // 35 Turn power Off
    Ja(U"電源を切ってください。"),      // 36 before next use.
    Ja(U"更新を中止しました"),          // 37 Update process cancelled.
    Ja(U"変更は"),                      // 38 No changes have
    Ja(U"行われていません。"),          // 39 been made.
    Ja(U"電池残量が不足しているため"),  // 40 Not enough battery power
    Ja(U"更新できません。"),            // 41 to perform update.
    Ja(U"カメラとファームウェアの"),    // 42 Camera incompatible
    Ja(U"互換性がありません。"),        // 43 with firmware update.
    Ja(U"更新ファイルが"),              // 44 Update files
    Ja(U"破損しています。"),            // 45 are corrupt.
    Ja(U"更新ファイルの一部が"),        // 46 Some update files
    Ja(U"見つかりません。"),            // 47 are missing.
}};

constinit const std::array<LUIString, kLUIStringCount> gLUIJapanese =
    GlyphTable(gJapaneseTexts, std::make_index_sequence<kLUIStringCount>{});

constinit const std::array<LUIString, kLUIStringCount> gLUIEnglish = {{
    {kFontLatin, 0, ""},
    {kFontLatin, 0, "Start"},
    {kFontLatin, 0, "Quit"},
    {kFontLatin, 0, "Yes"},
    {kFontLatin, 0, "No"},
    {kFontLatin, 0, "Agree"},
    {kFontLatin, 0, "Decline"},
    {kFontLatin, 0, "Update"},
    {kFontLatin, 0, "Abort"},
    {kFontLatin, 0, "Shutdown"},
    {kFontLatin, 0, "Corvel Technology"},
    {kFontLatin, 0, "presents"},
    {kFontLatin, 0, "Veltra"},
    {kFontLatin, 0, "Installer"},
    {kFontLatin, 0, "\xA9 1998 Corvel Technology"},  // font 2 is ISO 8859-1: A9 is ©
    {kFontLatin, 0, "Current Firmware"},
    {kFontLatin, 0, "Version "},
    {kFontLatin, 0, "Update to version "},
    {kFontLatin, 0, "End User"},
    {kFontLatin, 0, "License Agreement"},
    {kFontLatin, 0, "By pressing AGREE you"},
    {kFontLatin, 0, "agree to follow the terms"},
    {kFontLatin, 0, "of your camera software"},
    {kFontLatin, 0, "license agreement."},
    {kFontLatin, 0, "Do not turn off your"},
    {kFontLatin, 0, "camera during the"},
    {kFontLatin, 0, "update process!"},
    {kFontLatin, 0, "WARNING"},
    {kFontLatin, 0, "Keep power on"},
    {kFontLatin, 0, "until update process"},
    {kFontLatin, 0, "is complete."},
    {kFontLatin, 0, "updating FIRMWARE file..."},
    {kFontLatin, 0, "updating RESOURCE file..."},
    {kFontLatin, 0, "Firmware update"},
    {kFontLatin, 0, "successful!"},
    {kFontLatin, 0, "Turn power Off"},
    {kFontLatin, 0, "before next use."},
    {kFontLatin, 0, "Update process cancelled."},
    {kFontLatin, 0, "No changes have"},
    {kFontLatin, 0, "been made."},
    {kFontLatin, 0, "Not enough battery power"},
    {kFontLatin, 0, "to perform update."},
    {kFontLatin, 0, "Camera incompatible"},
    {kFontLatin, 0, "with firmware update."},
    {kFontLatin, 0, "Update files"},
    {kFontLatin, 0, "are corrupt."},
    {kFontLatin, 0, "Some update files"},
    {kFontLatin, 0, "are missing."},
}};

const char* GetRgnString(int16_t region, int16_t index, char* destination, size_t size) {
  const bool valid = index >= 0 && index < kLUIStringCount;
  const char* text = nullptr;
  if (valid) text = (region == kRegionJapan ? gLUIJapanese : gLUIEnglish)[size_t(index)].text;
  if (destination != nullptr && size > 0) {
    std::snprintf(destination, size, "%s", valid ? text : kInvalidIndexText);
  }
  return text;
}

// ---- The failed-install screen ----------------------------------------------------------------

constexpr std::array<JapaneseText, kFailedStringCount> gJapaneseFailedTexts = {{
    Ja(U"更新に失敗しました"),              // Update failed!
    Ja(U"カメラが使えないことがあります"),  // The camera may not work.
    Ja(U"カードはそのままにして、"),        // Keep the card as it is and
    Ja(U"新しい電池で"),                    // run the update again with
    Ja(U"もういちど更新してください。"),    // a fully charged battery.
}};

constinit const std::array<LUIString, kFailedStringCount> gLUIFailedJapanese =
    GlyphTable(gJapaneseFailedTexts, std::make_index_sequence<kFailedStringCount>{});

constinit const std::array<LUIString, kFailedStringCount> gLUIFailedEnglish = {{
    {kFontLatin, 0, "Update failed!"},
    {kFontLatin, 0, "The camera may not work."},
    {kFontLatin, 0, "Keep the card as it is and"},
    {kFontLatin, 0, "run the update again with"},
    {kFontLatin, 0, "a fully charged battery."},
}};

const char* GetFailedString(int16_t region, int16_t index) {
  if (index < 0 || index >= kFailedStringCount) return nullptr;
  return (region == kRegionJapan ? gLUIFailedJapanese : gLUIFailedEnglish)[size_t(index)].text;
}

}  // namespace veltra
