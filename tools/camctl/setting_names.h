// Settings given by their meaning: "flty=FlashPix", "mcap=burst", "ssiz=640x480",
// "zpos=zoom140", the same words settings show prints beside each code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace camctl {

// "KEY=VALUE" with a VALUE that is no whole number but one of KEY's meanings on the model (in
// any letter case, spaces and hyphens left out, "value" optional: "zoom value 140", "Zoom140"),
// as "KEY=CODE"; any other text as it is, for the code's own checks to judge.
std::string CodeForMeaning(const std::string& assignment, int32_t modelCode);

// Every meaning KEY has on the model, as settings set takes it, in code order.
std::vector<std::string> MeaningsOf(const std::string& key, int32_t modelCode);

}  // namespace camctl
