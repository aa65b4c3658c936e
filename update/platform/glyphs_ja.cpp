// The Japanese font's glyph order: punctuation, hiragana, katakana, then the kanji that the
// installer's messages use.
#include "update/platform/glyphs_ja.h"

namespace veltra {

// The table holds 256 entries, so any byte of a text indexes it directly without a range check.
// Slot 0 is the terminator, slots 1 to 16 hold punctuation, 17 to 99 hold the 83 hiragana in
// code-point order, and 100 to 185 hold the 86 katakana. The last 70 slots, 186 to 255, hold
// kanji. A new character can only replace an existing slot, because every index a byte can reach
// is already taken.
const char32_t kJapaneseGlyphs[256] = {
    0,
    // 1..16: Punctuation and symbols
    U'　', U'、', U'。', U'「', U'」', U'『', U'』', U'！', U'？', U'ー', U'・', U'…', U'～', U'（', U'）',
    U'：',
    // 17..99: Hiragana, U+3041 to U+3093
    U'ぁ', U'あ', U'ぃ', U'い', U'ぅ', U'う', U'ぇ', U'え', U'ぉ', U'お', U'か', U'が', U'き', U'ぎ', U'く',
    U'ぐ', U'け', U'げ', U'こ', U'ご', U'さ', U'ざ', U'し', U'じ', U'す', U'ず', U'せ', U'ぜ', U'そ', U'ぞ',
    U'た', U'だ', U'ち', U'ぢ', U'っ', U'つ', U'づ', U'て', U'で', U'と', U'ど', U'な', U'に', U'ぬ', U'ね',
    U'の', U'は', U'ば', U'ぱ', U'ひ', U'び', U'ぴ', U'ふ', U'ぶ', U'ぷ', U'へ', U'べ', U'ぺ', U'ほ', U'ぼ',
    U'ぽ', U'ま', U'み', U'む', U'め', U'も', U'ゃ', U'や', U'ゅ', U'ゆ', U'ょ', U'よ', U'ら', U'り', U'る',
    U'れ', U'ろ', U'ゎ', U'わ', U'ゐ', U'ゑ', U'を', U'ん',
    // 100..185: Katakana, U+30A1 to U+30F6
    U'ァ', U'ア', U'ィ', U'イ', U'ゥ', U'ウ', U'ェ', U'エ', U'ォ', U'オ', U'カ', U'ガ', U'キ', U'ギ', U'ク',
    U'グ', U'ケ', U'ゲ', U'コ', U'ゴ', U'サ', U'ザ', U'シ', U'ジ', U'ス', U'ズ', U'セ', U'ゼ', U'ソ', U'ゾ',
    U'タ', U'ダ', U'チ', U'ヂ', U'ッ', U'ツ', U'ヅ', U'テ', U'デ', U'ト', U'ド', U'ナ', U'ニ', U'ヌ', U'ネ',
    U'ノ', U'ハ', U'バ', U'パ', U'ヒ', U'ビ', U'ピ', U'フ', U'ブ', U'プ', U'ヘ', U'ベ', U'ペ', U'ホ', U'ボ',
    U'ポ', U'マ', U'ミ', U'ム', U'メ', U'モ', U'ャ', U'ヤ', U'ュ', U'ユ', U'ョ', U'ヨ', U'ラ', U'リ', U'ル',
    U'レ', U'ロ', U'ヮ', U'ワ', U'ヰ', U'ヱ', U'ヲ', U'ン', U'ヴ', U'ヵ', U'ヶ',
    // 186..255: Kanji
    U'開', U'始', U'終', U'了', U'同', U'意', U'拒', U'否', U'更', U'新', U'中', U'止', U'電', U'源', U'現',
    U'在', U'後', U'使', U'用', U'者', U'許', U'諾', U'契', U'約', U'押', U'条', U'項', U'従', U'切', U'警',
    U'告', U'完', U'入', U'成', U'功', U'次', U'前', U'変', U'行', U'池', U'残', U'量', U'不', U'足', U'互',
    U'換', U'性', U'対', U'応', U'破', U'損', U'一', U'部', U'見', U'実', U'時', U'間', U'内', U'専', U'社',
    U'版', U'本', U'体', U'取', U'消', U'失', U'敗', U'確', U'認', U'書',
};

// This is the reverse of indexing the table. It scans slots 1 to 255 in order and returns the
// first slot that matches. For example, あ gives 18 and ア gives 101. At most 255 comparisons are
// made per call.
int JapaneseGlyphIndex(char32_t character) {
  // Character 0 would get 0 from the fall-through anyway; this return only skips the scan.
  if (character == 0) return 0;
  for (int i = 1; i < 256; ++i) {
    if (kJapaneseGlyphs[i] == character) return i;
  }
  // Code that encodes a text must treat this 0 as "cannot be written in this font". Writing it
  // into the text would end the text early.
  return 0;
}

}  // namespace veltra
