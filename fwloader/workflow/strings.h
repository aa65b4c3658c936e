// The program's string table: every text a dialog, the status bar or the file chooser shows.
#pragma once

#include <cstdint>

namespace fwl {

constexpr uint32_t kStrDocumentType = 2;
constexpr uint32_t kStrTitle = 3;
constexpr uint32_t kStrSameVersion = 4;
constexpr uint32_t kStrNotFoundExit = 6;
constexpr uint32_t kStrNotFoundRetry = 8;
constexpr uint32_t kStrNoCard = 9;
constexpr uint32_t kStrUpdateFailed = 10;
constexpr uint32_t kStrFileFilter = 11;
constexpr uint32_t kStrFileNotFound = 13;
constexpr uint32_t kStrSelectionCanceled = 15;
constexpr uint32_t kStrSelectPort = 16;
constexpr uint32_t kStrCameraId = 17;
constexpr uint32_t kStrFirmwareVersion = 19;
constexpr uint32_t kStrWrongFile = 20;
constexpr uint32_t kStrFilesWritten = 21;
constexpr uint32_t kStrSearching = 22;
constexpr uint32_t kStrInvalidFile = 24;
constexpr uint32_t kStrNotEnoughFiles = 25;
constexpr uint32_t kStrAppTitle = 57344;

// The text of string id, or null when the table holds no such string.
const char* LoadString(uint32_t id);

}  // namespace fwl
