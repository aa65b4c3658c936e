// UPDATE.CAM: the installer application's file on the memory card.
//
// Off the camera the installer is built into the virtual camera and card content is never
// executed, so the file only identifies the installer build that a card carries. It is a short
// text (format in docs/vcam.md):
//
//   VELTRA-APP update 1.0
//   built-by: vcam 0.1
//
// The first line names the application and its version (the installer's own version in its
// two-part form); the lines after it are "key: value" notes about the build.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

constexpr std::string_view kUpdateCamMagic = "VELTRA-APP";
constexpr std::string_view kUpdateCamApp = "update";
constexpr std::string_view kUpdateCamVersion = "1.0";
constexpr std::size_t kUpdateCamMaxBytes = 4096;

struct UpdateCamInfo {
  std::string app;      // "update"
  std::string version;  // "1.0"
  std::vector<std::pair<std::string, std::string>> notes;  // "key: value" lines in order
};

// The file's bytes for the installer built by builtBy (for example "vcam 0.1").
std::string MakeUpdateCam(std::string_view builtBy);
bool WriteUpdateCam(const std::filesystem::path& file, std::string_view builtBy,
                    std::string* error);

// Checks that bytes are an UPDATE.CAM of the installer this build carries (application
// "update", version "1.0"). On failure error says what is wrong (without the file's name).
bool ParseUpdateCam(std::string_view bytes, UpdateCamInfo* info, std::string* error);
// Reads and checks a file; error then begins with the file's name.
bool CheckUpdateCam(const std::filesystem::path& file, UpdateCamInfo* info, std::string* error);

}  // namespace qv
