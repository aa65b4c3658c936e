// The dialog templates of the program: the message dialogs, the port dialog, the progress
// window and the information bar, in dialog units.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fwl {

enum class ControlKind { kButton, kText, kCentredText, kGroupBox, kRadio };

struct DialogControl {
  int32_t id;  // -1 for a control the program never addresses
  ControlKind kind;
  int16_t x, y, cx, cy;
  const char* text;
};

struct DialogTemplate {
  uint16_t id;
  int16_t x, y, cx, cy;
  const char* face;
  int16_t points;
  const DialogControl* controls;
  size_t count;
};

// Template identifiers.
constexpr uint16_t kTemplateInfoBar = 102;
constexpr uint16_t kTemplateFileCheck = 103;
constexpr uint16_t kTemplateDone = 104;
constexpr uint16_t kTemplateFileError = 105;
constexpr uint16_t kTemplatePort = 107;
constexpr uint16_t kTemplateProgress = 108;
constexpr uint16_t kTemplateFail = 1538;
constexpr uint16_t kTemplateNotFound = 1539;
constexpr uint16_t kTemplateNotFoundRetry = 1541;
constexpr uint16_t kTemplateNoCard = 1542;

// Control identifiers.
constexpr int32_t IDC_TEXT = 100;          // the message text; the serial group box in 107
constexpr int32_t IDC_SERIAL_AUTO = 111;   // the first radio button of 107
constexpr int32_t IDC_USB_PORT = 121;
constexpr int32_t IDC_DEVICE_AUTO = 122;   // the last radio button of 107

// The template with id, or null.
const DialogTemplate* FindDialogTemplate(uint16_t id);

}  // namespace fwl
