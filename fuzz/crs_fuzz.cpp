// libFuzzer target: the resource file (UPDATE.CRS). The input is the file's bytes.
//
// Checks beyond "no crash", for a file that parses: every entry's data lies within the file
// and Find gives it back; its sound or icon header reads as its type says; the entries written
// again by the file writer parse back to the same types, ids and data; a sound is found again
// by its samples.
#include <algorithm>
#include <string>
#include <vector>

#include "common/crs.h"
#include "fuzz/fuzz_check.h"

namespace {
constexpr const char* kTarget = "crs_fuzz";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::CrsFile file;
  std::string error;
  if (!file.Parse(std::vector<uint8_t>(data, data + size), &error)) {
    QV_FUZZ_CHECK(kTarget, !error.empty(), "a refusal without a reason");
    QV_FUZZ_CHECK(kTarget, file.Entries().empty() && file.Bytes().empty(),
                  "a refused file left entries behind");
    return 0;
  }
  std::vector<qv::CrsResource> resources;
  for (const qv::CrsEntry& e : file.Entries()) {
    QV_FUZZ_CHECK(kTarget, uint64_t(e.offset) + e.length <= size, "entry past the end");
    QV_FUZZ_CHECK(kTarget, file.Find(e.type, e.id) == &e, "Find gives another entry");
    const auto bytes = file.Data(e);
    if (e.type == qv::kCrsTypeSound) {
      qv::CrsSoundInfo info{};
      QV_FUZZ_CHECK(kTarget, qv::ParseSoundResource(bytes, info, &error), "sound header refused");
      QV_FUZZ_CHECK(kTarget, uint64_t(info.dataOffset) + info.sampleBytes <= e.length,
                    "samples past the resource");
      const int16_t id = qv::FindSoundBySamples(file, bytes.data() + info.dataOffset, info.sampleBytes);
      const qv::CrsEntry* found = file.Find(qv::kCrsTypeSound, id);
      QV_FUZZ_CHECK(kTarget, found != nullptr, "a sound not found by its samples");
      const auto foundBytes = file.Data(*found);
      qv::CrsSoundInfo foundInfo{};
      QV_FUZZ_CHECK(kTarget, qv::ParseSoundResource(foundBytes, foundInfo, &error), "found sound");
      QV_FUZZ_CHECK(kTarget,
                    foundInfo.sampleBytes == info.sampleBytes &&
                        std::equal(bytes.begin() + info.dataOffset,
                                   bytes.begin() + info.dataOffset + info.sampleBytes,
                                   foundBytes.begin() + foundInfo.dataOffset),
                    "the sound found has other samples");
    } else if (e.type == qv::kCrsTypeIcon) {
      int width = 0, height = 0;
      QV_FUZZ_CHECK(kTarget, qv::ParseIconResource(bytes, width, height, &error), "icon refused");
      QV_FUZZ_CHECK(kTarget, uint64_t(width) * uint64_t(height) * 4 + qv::kCrsIconHeaderBytes <= e.length,
                    "icon pixels past the resource");
    }
    const std::vector<uint8_t> host = qv::ResourceInHostOrder(e, bytes);
    QV_FUZZ_CHECK(kTarget, host.size() == bytes.size(), "host-order copy of another size");
    resources.push_back({e.type, e.id, std::vector<uint8_t>(bytes.begin(), bytes.end())});
  }

  std::vector<uint8_t> again;
  QV_FUZZ_CHECK(kTarget, qv::BuildCrs(resources, again, &error), "writer refuses a parsed file: " + error);
  qv::CrsFile reread;
  QV_FUZZ_CHECK(kTarget, reread.Parse(again, &error), "written file does not parse: " + error);
  QV_FUZZ_CHECK(kTarget, reread.Entries().size() == resources.size(), "written entry count");
  for (size_t i = 0; i < resources.size(); ++i) {
    const qv::CrsEntry& e = reread.Entries()[i];
    const auto bytes = reread.Data(e);
    QV_FUZZ_CHECK(kTarget,
                  e.type == resources[i].type && e.id == resources[i].id &&
                      std::equal(bytes.begin(), bytes.end(), resources[i].data.begin(),
                                 resources[i].data.end()),
                  "written entry differs");
  }
  return 0;
}
