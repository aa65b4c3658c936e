// What the nine panels draw in the content area, and panel 4's progress bar.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "update/app/panels.h"
#include "update/app/strings.h"
#include "update/flash/install.h"
#include "update/package/identity.h"
#include "update/ui/feedback.h"
#include "update/ui/gx.h"

namespace veltra {

namespace {

constexpr int16_t kLineHeight = 30;
// Where a centred line's baseline lies below its box's top.
constexpr int16_t kBaseline = 22;
constexpr int16_t kShadow = 2;
constexpr int16_t kMargin = 5;
// A line too wide for its room is drawn smaller, 2 pixels at a time, down to this size.
constexpr int16_t kSmallestSize = 12;
// The question on panel 1 has to be read whole to be answered: a long internal-use designation
// may take it down to the smallest size the display draws.
constexpr int16_t kSmallestQuestionSize = 6;
constexpr int16_t kVersionBytes = 16;
// A camera that reports this version is shown as kShownForFirstRelease.
constexpr uint32_t kFirstRelease = 0x01000000;
constexpr uint32_t kShownForFirstRelease = 0x01000200;

int16_t Region() { return int16_t(gCam.rgnc & 0xFFFF); }

// A text in the camera's language, and one that is always English.
const char* Text(int16_t index) { return GetRgnString(Region(), index); }
const char* English(int16_t index) { return GetRgnString(kRegionEnglish, index); }

void Font(int16_t font, int16_t size) { GMTextFont(font, size); }

int16_t WidthIn(int16_t font, int16_t size, const char* text) {
  Font(font, size);
  return gxStringWidth(text);
}

// The size, from `size` down 2 pixels at a time but not below `smallest`, at which a line
// measuring width(size) pixels fits in `room`.
template <class Width>
int16_t SizeToFit(int16_t size, int16_t smallest, int room, Width width) {
  while (size > smallest && width(size) > room) size = int16_t(size - 2);
  return size;
}

// The content area of a panel, and where its logos are: lines whose letters reach up beside the
// logos are kept between them.
struct Area {
  GMRect content;
  int16_t logosBottom;  // content top when there are no logos
  int16_t logosSide;    // how far the wider logo reaches in from its side of the screen
};

// The line box: 30 pixels high across the content area, moved down before each line.
class Lines {
 public:
  explicit Lines(const Area& area)
      : area_(area),
        box_{area.content.top, area.content.left, int16_t(area.content.top + kLineHeight),
             area.content.right} {}

  void Next(int16_t step) { GMOffsetRect(&box_, 0, step); }
  // Moves down by `step` and draws `text` centred, its baseline 22 below the box top. A text
  // wider than its room is drawn smaller rather than cut off at the screen's edges or drawn
  // over the logos.
  void Centered(int16_t step, int16_t font, int16_t size, const char* text,
                const GXColor* colour) {
    Next(step);
    size = SizeToFit(size, kSmallestSize, Room(size),
                     [&](int16_t s) { return WidthIn(font, s, text); });
    Font(font, size);
    gxDrawShadowStringCentered(&box_, 0, text, colour, &gBlack, kShadow);
  }
  // Moves down by `step` and draws a label and a value side by side, each in its own font,
  // centred together, the baseline at box top + dy; shrunk like a centred line when too wide.
  void Pair(int16_t step, int16_t dy, const char* label, int16_t labelFont, const char* value,
            int16_t valueFont, int16_t size, const GXColor* colour,
            int16_t smallest = kSmallestSize) {
    Next(step);
    size = SizeToFit(size, smallest, Room(size), [&](int16_t s) {
      return WidthIn(labelFont, s, label) + WidthIn(valueFont, s, value);
    });
    const int16_t wl = WidthIn(labelFont, size, label);
    const int16_t wv = WidthIn(valueFont, size, value);
    const int16_t x = int16_t(box_.left + ((box_.right - box_.left - wl - wv) >> 1));
    const int16_t y = int16_t(box_.top + dy);
    Font(labelFont, size);
    gxDrawShadowString(x, y, label, colour, &gBlack, kShadow);
    Font(valueFont, size);
    gxDrawShadowString(int16_t(x + wl), y, value, colour, &gBlack, kShadow);
  }
  // How much further down than `step` a line has to go to keep its size: 0 when it fits where
  // it is, else the drop that puts its letters 2 pixels below the logos.
  int16_t DropToKeepSize(int16_t step, int16_t font, int16_t size, const char* text) const {
    if (WidthIn(font, size, text) <= Room(size, step)) return 0;
    return int16_t(std::max(0, area_.logosBottom + 2 - LetterTop(size, step)));
  }

 private:
  // The width a line of the given size may take: the box less the margin each side, and less
  // the logos' columns on both sides (the line is centred) when its letters reach up beside
  // them. The letters are taken to rise 7/8 of the size above the baseline (Latin capitals rise
  // less, the Japanese glyphs about that much).
  int Room(int16_t size, int down = 0) const {
    const int side =
        LetterTop(size, down) < area_.logosBottom ? area_.logosSide + kMargin : kMargin;
    return box_.right - box_.left - 2 * side;
  }
  int LetterTop(int16_t size, int down) const { return box_.top + down + kBaseline - size * 7 / 8; }

  Area area_;
  GMRect box_;
};

// The start of every panel: text mode, background, logos.
Area Begin(Panel* panel, uint16_t r, uint16_t g, uint16_t b, bool logos, uint8_t mark,
           uint8_t icon) {
  Area area{};
  GetScreenRects(&area.content, nullptr, nullptr);
  GMTextMode(1);
  GXColor background;
  gxMakeYCC(r, g, b, &background);
  gxPaintRect(&area.content, &background);
  area.logosBottom = area.content.top;
  if (logos) {
    DrawLogos(panel, mark, icon);
    GMRect markBox, iconBox;
    LogoBoxes(mark, icon, &markBox, &iconBox);
    for (const GMRect& box : {markBox, iconBox}) {
      if (box.right <= box.left) continue;
      area.logosBottom = std::max(area.logosBottom, box.bottom);
      // A logo reaches in from the side it is nearer to.
      const int16_t fromLeft = int16_t(box.right - area.content.left);
      const int16_t fromRight = int16_t(area.content.right - box.left);
      area.logosSide = std::max(area.logosSide, std::min(fromLeft, fromRight));
    }
  }
  return area;
}

// The three result panels that open with "Update process cancelled." and two lines below it.
void DrawCancelledWith(Panel* panel, uint16_t r, uint16_t g, uint16_t b, const GXColor* title,
                       int16_t first, int16_t second) {
  Lines lines(Begin(panel, r, g, b, true, 1, 0));
  lines.Centered(70, gFontNum, 24, Text(37), title);
  lines.Centered(40, gFontNum, 18, Text(first), &gWhite);
  lines.Centered(30, gFontNum, 18, Text(second), &gWhite);
}

}  // namespace

// Introduction: maker, the large mark, the product and installer version, the rights notice.
void Panel0DrawProc(Panel* panel, int32_t, int32_t) {
  const GMRect content = Begin(panel, 0, 30, 0, false, 0, 0).content;
  const int16_t left = content.left, top = content.top;

  Font(kFontLatin, 18);
  gxDrawShadowString(int16_t(left + 10), int16_t(top + 30), English(10), &gWhite, &gBlack, kShadow);
  gxDrawShadowString(int16_t(left + 25), int16_t(top + 55), English(11), &gYellow, &gBlack, kShadow);

  const GMRect mark{int16_t(top + 50), int16_t(left + 65), int16_t(top + 125), int16_t(left + 140)};
  gxDrawVeltraLogo(&mark);

  Font(kFontLatin, 24);
  gxDrawShadowString(int16_t(left + 130), int16_t(mark.bottom - 10), English(12), &gWhite, &gBlack,
                     kShadow);

  const int16_t w = WidthIn(gFontNum, 24, Text(13));
  gxDrawShadowString(int16_t(left + 130), int16_t(top + 145), Text(13), &gYellow, &gBlack, kShadow);
  char version[kVersionBytes];
  VersionToString(kInstallerVersion, version, 2);
  Font(kFontLatin, 24);
  gxDrawShadowString(int16_t(left + 135 + w), int16_t(top + 145), version, &gYellow, &gBlack,
                     kShadow);

  Font(kFontLatin, 18);
  const GMRect notice{int16_t(content.bottom - 35), content.left, content.bottom, content.right};
  gxDrawShadowStringCentered(&notice, 0, English(14), &gWhite, &gBlack, kShadow);
}

// Versions: the camera's identity, its firmware and the firmware it will get.
void Panel1DrawProc(Panel* panel, int32_t, int32_t) {
  Lines lines(Begin(panel, 0, 0, 30, true, 1, 1));
  lines.Centered(27, gFontNum, 24, Text(15), &gYellow);
  lines.Centered(35, kFontLatin, 18, gCam.vdid, &gWhite);
  lines.Centered(28, kFontLatin, 18, gCam.ptid, &gWhite);

  char current[kVersionBytes];
  VersionToString(gCam.fwrv == kFirstRelease ? kShownForFirstRelease : gCam.fwrv, current, 3);
  lines.Pair(30, 20, Text(16), gFontNum, current, kFontLatin, 24, &gWhite);

  // The target: the firmware image's version, or for an internal-use package its designation.
  const bool internalUse = gCam.designation[0] != '\0';
  char target[kIdentityTextBytes + 8];
  if (internalUse) {
    std::snprintf(target, sizeof target, "%s", gCam.designation);
  } else {
    VersionToString(gFile[0].fwrv, target, 3);
  }
  if (gCam.rgnc == 1) {  // the whole region code, not the language's low 16 bits
    const size_t used = std::strlen(target);
    std::snprintf(target + used, sizeof target - used, " ?");
  }
  lines.Pair(40, 16, internalUse ? "Install " : Text(17), internalUse ? kFontLatin : gFontNum,
             target, kFontLatin, 18, &gYellow, kSmallestQuestionSize);
}

// Licence agreement.
void Panel2DrawProc(Panel* panel, int32_t, int32_t) {
  Lines lines(Begin(panel, 30, 30, 30, true, 1, 1));
  // A title too wide to pass between the logos ("License Agreement") moves down below them,
  // taking the line above it along, rather than shrinking away from it; the text below stays.
  const int16_t drop = lines.DropToKeepSize(15 + 28, gFontNum, 24, Text(19));
  lines.Centered(int16_t(15 + drop), gFontNum, 24, Text(18), &gRed);
  lines.Centered(28, gFontNum, 24, Text(19), &gRed);
  lines.Centered(int16_t(40 - drop), gFontNum, 18, Text(20), &gWhite);
  lines.Centered(25, gFontNum, 18, Text(21), &gWhite);
  lines.Centered(25, gFontNum, 18, Text(22), &gWhite);
  lines.Centered(25, gFontNum, 18, Text(23), &gWhite);
}

// Warning before the install.
void Panel3DrawProc(Panel* panel, int32_t, int32_t) {
  Lines lines(Begin(panel, 30, 0, 0, true, 1, 1));
  lines.Centered(30, gFontNum, 24, Text(27), &gRed);
  lines.Centered(50, gFontNum, 18, Text(24), &gYellow);
  lines.Centered(30, gFontNum, 18, Text(25), &gYellow);
  lines.Centered(30, gFontNum, 18, Text(26), &gYellow);
}

// Install in progress: keep the power on, which image is written, the bar.
void Panel4DrawProc(Panel* panel, int32_t, int32_t) {
  Lines lines(Begin(panel, 30, 0, 30, true, 1, 1));
  lines.Centered(25, gFontNum, 18, Text(28), &gWhite);
  lines.Centered(30, gFontNum, 18, Text(29), &gWhite);
  lines.Centered(30, gFontNum, 18, Text(30), &gWhite);
  lines.Centered(40, gFontNum, 18, Text(gCodeDone ? 32 : 31), &gYellow);
  const int16_t value = int16_t(std::min<uint32_t>(gProgressBarValue, INT16_MAX));
  Panel4DrawBar(panel, -1, value, int16_t(gProgressBarMax & 0xFFFF), 0);
}

// Install finished.
void Panel5DrawProc(Panel* panel, int32_t, int32_t) {
  Lines lines(Begin(panel, 0, 30, 0, true, 1, 1));
  lines.Centered(50, gFontNum, 18, Text(33), &gWhite);
  lines.Centered(30, gFontNum, 18, Text(34), &gWhite);
  lines.Centered(40, gFontNum, 18, Text(35), &gYellow);
  lines.Centered(30, gFontNum, 18, Text(36), &gYellow);
}

// Cancelled by the user.
void Panel6DrawProc(Panel* panel, int32_t, int32_t) {
  Lines lines(Begin(panel, 0, 30, 0, true, 1, 0));
  lines.Centered(70, gFontNum, 24, Text(37), &gYellow);
  lines.Centered(40, gFontNum, 18, Text(38), &gWhite);
  lines.Centered(30, gFontNum, 18, Text(39), &gWhite);
}

// Battery too low to update.
void Panel7DrawProc(Panel* panel, int32_t, int32_t) {
  DrawCancelledWith(panel, 30, 0, 0, &gRed, 40, 41);
}

// A start check failed: incompatible camera, corrupt or missing files.
void Panel8DrawProc(Panel* panel, int32_t, int32_t) {
  int16_t first = 42;  // incompatible, and any other code
  if (gErrCode == kErrFileCorrupt) first = 44;
  else if (gErrCode == kErrFileMissing) first = 46;
  DrawCancelledWith(panel, 30, 0, 0, &gRed, first, int16_t(first + 1));
}

// The install failed: panel 8's colours and logos, a title and four lines of advice.
void PanelInstallFailedDrawProc(Panel* panel, int32_t, int32_t) {
  Lines lines(Begin(panel, 30, 0, 0, true, 1, 0));
  const int16_t region = Region();
  lines.Centered(55, gFontNum, 24, GetFailedString(region, kFailedTitle), &gRed);
  lines.Centered(30, gFontNum, 18, GetFailedString(region, kFailedLine1), &gWhite);
  lines.Centered(25, gFontNum, 18, GetFailedString(region, kFailedLine2), &gYellow);
  lines.Centered(25, gFontNum, 18, GetFailedString(region, kFailedLine3), &gYellow);
  lines.Centered(25, gFontNum, 18, GetFailedString(region, kFailedLine4), &gYellow);
}

void Panel4DrawBar(Panel* panel, int16_t old, int16_t value, int16_t maximum, uint8_t show) {
  if (panel == nullptr || panel->panelData == nullptr) return;
  GMRect r = *static_cast<const GMRect*>(panel->panelData);

  value = std::min(value, maximum);
  old = std::min(old, maximum);
  // Positions of the fill's end. Without a maximum there is nothing to fill (and nothing to
  // divide by).
  const int32_t w = (r.right - r.left) - 3;
  auto position = [&](int16_t v) { return maximum > 0 ? w * v / maximum : 0; };
  if (old >= 0 && position(old) == position(value)) return;

  GMRGBForeColor(&gWhite);
  GMFrameRect(&r);
  GMInsetRect(&r, 1, 1);
  r.right = int16_t(r.right - 1);
  r.bottom = int16_t(r.bottom - 1);

  // The trough: grey, bright towards its lower edge, the last 7 rows shading back.
  const GMRect upper{r.top, r.left, int16_t(r.bottom - 7), r.right};
  const GMRect lower{int16_t(r.bottom - 7), r.left, r.bottom, r.right};
  gxDrawGradientRect(&upper, 128, 128, 128, 0, 1);
  gxDrawGradientRect(&lower, 128, 128, 128, 0, 0);

  r.top = int16_t(r.top + 3);
  r.bottom = int16_t(r.bottom - 3);

  if (value > 0 && maximum > 0) {
    GMRect f = r;
    f.right = int16_t(r.left + int32_t(r.right - r.left) * value / maximum);
    const GMRect top5{f.top, f.left, int16_t(f.top + 5), f.right};
    const GMRect rest{int16_t(f.top + 5), f.left, f.bottom, f.right};
    gxDrawGradientRect(&top5, 0, 128, 0, 0, 1);
    gxDrawGradientRect(&rest, 0, 128, 0, 0, 0);
    GMRGBForeColor(&gBlack);
    if (value < maximum) gxDrawLine(f.right, int16_t(r.top + 1), f.right, int16_t(r.bottom - 2));
    if (value < maximum - 1) {
      gxDrawLine(int16_t(f.right + 1), int16_t(r.top + 2), int16_t(f.right + 1),
                 int16_t(r.bottom - 3));
    }
  }
  if (show) UpdateLCD();
}

}  // namespace veltra
