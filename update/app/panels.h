// The installer's nine panels: what each draws, what its soft keys do, and panel 4's progress
// bar. SetupPanels() and GetRgnFontNum() are declared with the frame (app.h).
#pragma once

#include <cstdint>

#include "update/app/app.h"

namespace veltra {

void Panel0DrawProc(Panel* panel, int32_t a, int32_t b);
void Panel1DrawProc(Panel* panel, int32_t a, int32_t b);
void Panel2DrawProc(Panel* panel, int32_t a, int32_t b);
void Panel3DrawProc(Panel* panel, int32_t a, int32_t b);
void Panel4DrawProc(Panel* panel, int32_t a, int32_t b);
void Panel5DrawProc(Panel* panel, int32_t a, int32_t b);
void Panel6DrawProc(Panel* panel, int32_t a, int32_t b);
void Panel7DrawProc(Panel* panel, int32_t a, int32_t b);
void Panel8DrawProc(Panel* panel, int32_t a, int32_t b);

// Key procedures: a = key code, b = key state; they act on state 0 only.
void Panel0EventProc(Panel* panel, int32_t key, int32_t state);
void Panel1EventProc(Panel* panel, int32_t key, int32_t state);
void Panel2EventProc(Panel* panel, int32_t key, int32_t state);
void Panel3EventProc(Panel* panel, int32_t key, int32_t state);
void Panel5EventProc(Panel* panel, int32_t key, int32_t state);
void Panel6EventProc(Panel* panel, int32_t key, int32_t state);
void Panel7EventProc(Panel* panel, int32_t key, int32_t state);
void Panel8EventProc(Panel* panel, int32_t key, int32_t state);

// Frees panel 4's bar rectangle (panelData) and clears it.
void Panel4ExitProc(Panel* panel, int32_t a, int32_t b);

// Draws panel 4's progress bar in the rectangle its panelData holds: `value` of `maximum`
// filled. Nothing is drawn when `old` is 0 or more and the fill would end where it ended for
// `old`; an old value of -1 draws the whole bar. A maximum of 0 or less fills nothing. When
// `show` is set the picture is copied to the display.
void Panel4DrawBar(Panel* panel, int16_t old, int16_t value, int16_t maximum, uint8_t show);

// The result screen after a failed install: panel 8 ("Shutdown" only) with the lines that say
// the update failed, what that may mean for the camera and what to do next. Makes panel 8
// current and draws it. Panel 8 shows its own lines again after the next SetupPanels().
void ShowInstallFailed();
void PanelInstallFailedDrawProc(Panel* panel, int32_t a, int32_t b);

}  // namespace veltra
