// The resource manager: the application's resources from UPDATE.CRS on the card.
#include "update/platform/resources.h"

#include <mutex>
#include <vector>

#include "common/crs.h"
#include "update/platform/environment.h"

namespace vsim {

namespace {

Resources& Store() { return detail::Env().resources; }

// Resetting tried lets the next access load again. Clearing file and handed drops every block
// handed out earlier.
void Clear(Resources& s) {
  s.tried = false;
  s.status = kResourceFileMissing;
  s.error.clear();
  s.file = qv::CrsFile();
  s.handed.clear();
}

// Reads and checks the file; the caller holds the lock.
int LoadLocked(Resources& s, const std::filesystem::path& file) {
  Clear(s);
  s.tried = true;
  std::error_code ec;
  if (file.empty() || !std::filesystem::exists(file, ec)) {
    s.status = kResourceFileMissing;
    // The message names the card path of the resource file rather than the path that was checked.
    s.error = std::string(kResourceFilePath) + ": no such file";
    return s.status;
  }
  if (!s.file.Load(file, &s.error)) {
    s.status = kResourceFileMalformed;
    return s.status;
  }
  for (const qv::CrsEntry& e : s.file.Entries()) {
    // handed gets one host-order copy per entry, in the same order as Entries(). RMGetResource
    // relies on that index match.
    s.handed.push_back(qv::ResourceInHostOrder(e, s.file.Data(e)));
  }
  s.status = kResourceOk;
  return s.status;
}

void EnsureLoaded(Resources& s) {
  // tried is set even when loading fails, so a missing or malformed file is read only once.
  if (!s.tried) LoadLocked(s, CardPath(kResourceFilePath));
}

}  // namespace

bool CheckResourceFile(const std::filesystem::path& file, std::string* error) {
  // This uses its own CrsFile and never touches the shared store.
  qv::CrsFile crs;
  return crs.Load(file, error);
}

int16_t SoundIdForSamples(const void* samples, uint32_t bytes) {
  Resources& s = Store();
  std::lock_guard guard(s.lock);
  EnsureLoaded(s);
  // The file is loaded on demand before the search. If loading failed, the search runs over the
  // cleared, empty file.
  return qv::FindSoundBySamples(s.file, samples, bytes);
}

std::string ResourceFileError() {
  Resources& s = Store();
  std::lock_guard guard(s.lock);
  // No load is triggered here, so the message is empty until something has tried to load the file.
  return s.error;
}

namespace detail {

int LoadResourcesFrom(const std::filesystem::path& file) {
  Resources& s = Store();
  std::lock_guard guard(s.lock);
  // This replaces the store with the given file. Data handed out from the previous file is
  // discarded.
  return LoadLocked(s, file);
}

}  // namespace detail

}  // namespace vsim

namespace veltra {

int RMGetResource(const RMResourceSpec* spec, void** data, uint32_t* length) {
  // On bad arguments the outputs are left untouched. After this check they are cleared, so every
  // failure leaves null data and zero length.
  if (!spec || !data || !length) return vsim::kResourceBadArguments;
  *data = nullptr;
  *length = 0;
  vsim::Resources& s = vsim::Store();
  std::lock_guard guard(s.lock);
  vsim::EnsureLoaded(s);
  // A missing or malformed file returns its load status, not kResourceNotFound.
  if (s.status != vsim::kResourceOk) return s.status;
  const auto& entries = s.file.Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    // The first entry whose type and id both match wins. The returned pointer refers into handed
    // and lasts until the store is next cleared.
    if (entries[i].type == spec->type && entries[i].id == spec->id) {
      *data = s.handed[i].data();
      *length = uint32_t(s.handed[i].size());
      return vsim::kResourceOk;
    }
  }
  return vsim::kResourceNotFound;
}

}  // namespace veltra
