// The installer's drawing toolkit: colour conversion between RGB and the display's YCbCr, the
// palette, plain, shadowed, outlined and centred text, lines, gradients, bevelled frames, a
// checkerboard and the logos. Everything draws into the current port.
//
// Colours passed as GXColor pointers are in YCbCr form (Cb, Y, Cr), as the palette keeps them;
// colours passed as three numbers are R, G, B (0 to 255).
#pragma once

#include <cstdint>

#include "update/platform/veltra.h"

namespace veltra {

struct Panel;

// The palette, in YCbCr form; filled by gxMakePalette().
extern GXColor gWhite, gBlack, gRed, gGreen, gBlue, gMagenta, gYellow, gCyan, gOrange, gMidBlue,
    gDkBlue, gGray10, gGray8, gGray4, gGray2, gGray1, gGray0;
void gxMakePalette();

// ---- Colour --------------------------------------------------------------------------------

void gxSetRGB(uint16_t r, uint16_t g, uint16_t b, GXColor* out);
void gxSetYCC(uint16_t cb, uint16_t y, uint16_t cr, GXColor* out);
void gxRGB2YCC(const GXColor* rgb, GXColor* ycc);
void gxYCC2RGB(const GXColor* ycc, GXColor* rgb);
void gxMakeYCC(uint16_t r, uint16_t g, uint16_t b, GXColor* out);
void gxMakeRGB(uint16_t cb, uint16_t y, uint16_t cr, GXColor* out);
void gxRGBForeColor(uint16_t r, uint16_t g, uint16_t b);
void gxRGBBackColor(uint16_t r, uint16_t g, uint16_t b);

// ---- Text and lines (y is the baseline) ----------------------------------------------------

void gxDrawString(int16_t x, int16_t y, const char* text);
int16_t gxStringWidth(const char* text);
void gxDrawLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void gxDrawShadowString(int16_t x, int16_t y, const char* text, const GXColor* fore,
                        const GXColor* shadow, int16_t d);
void gxDrawOutlineString(int16_t x, int16_t y, int16_t d, const GXColor* outline,
                         const GXColor* fore, const char* text);
void gxDrawStringCentered(const GMRect* rect, int16_t dy, const char* text);
void gxDrawShadowStringCentered(const GMRect* rect, int16_t dy, const char* text,
                                const GXColor* fore, const GXColor* shadow, int16_t d);

// ---- Areas and logos -----------------------------------------------------------------------

void gxPaintRect(const GMRect* rect, const GXColor* colour);
void gxDrawGradientRect(const GMRect* rect, uint16_t r, uint16_t g, uint16_t b,
                        uint8_t verticalLines, uint8_t rising);
void gxDrawDepthFrame(const GMRect* rect, int16_t thickness, uint8_t raised,
                      const GXColor* light, const GXColor* dark);
void gxDrawCheckeredtRect(const GMRect* rect, int16_t cell, const GXColor* a, const GXColor* b,
                          const GXColor* light, const GXColor* dark);
void gxDrawVeltraLogo(const GMRect* rect);
void DrawLogos(Panel* panel, uint8_t mark, uint8_t icon);
// Where DrawLogos puts the mark and the camera icon; an empty rectangle (all 0) for a logo it
// would not draw.
void LogoBoxes(uint8_t mark, uint8_t icon, GMRect* markBox, GMRect* iconBox);

}  // namespace veltra
