// camctl's commands on the card's objects and folders: list, mkdir, rename and move.
#include <cstdio>
#include <cstring>

#include "tools/camctl/command.h"

namespace camctl {

namespace {

constexpr int32_t kMaxListedObjects = 65536;

}  // namespace

int ListAll(Session& s, std::vector<cam::ObjectRecord>& records) {
  const fwl::SessionResult listed = s.door().ListObjects(&records);
  if (!listed.Ok())
    return s.Fail(listed.result, listed.detail, "The camera's objects could not be listed");
  if (s.door().ListingMayHoldMore()) s.Note(fwl::kListingMayHoldMore);
  if (records.size() > size_t(kMaxListedObjects))
    return s.FailWith("The camera lists " + std::to_string(records.size()) +
                          " objects; camctl lists at most " + std::to_string(kMaxListedObjects) +
                          ".",
                      kExitFailed);
  std::erase_if(records, [](const cam::ObjectRecord& r) { return r.name[0] == '\0'; });
  // A file at the card's root is listed as "//NAME" (the root folder's path and the name): it is
  // named "/NAME" here, as every other command names it.
  for (cam::ObjectRecord& r : records) {
    std::string name;
    CameraPath(r.name, &name);
    std::snprintf(r.name, sizeof r.name, "%s", name.c_str());
  }
  return kExitOk;
}

namespace {

// The folder of a camera path, with its '/' at both ends: "/DCIM/100QV410/"; "/" for the root.
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// Every file of one listing of the card: what the listing itself carries, at its cost.
int ListFromListing(Session& s) {
  std::vector<cam::ListedFile> files;
  std::vector<std::string> refused;
  const fwl::SessionResult listed = s.door().ListFiles(&files, &refused);
  if (!listed.Ok())
    return s.Fail(listed.result, listed.detail, "The camera's files could not be listed");
  s.Note(s.door().ListingMayHoldMore() ? fwl::kListingMayHoldMore : "");
  for (const std::string& path : refused)
    s.Note(Shown(path) + ": not a plain camera path; left out.");
  if (s.args().json) {
    qv::JsonWriter j;
    j.BeginObject().Field("model", ModelName(s.model())).Key("files").BeginArray();
    for (const cam::ListedFile& f : files) {
      const std::string path = f.path;
      j.BeginObject()
          .Field("name", path)
          .Field("size", f.size)
          .Field("folder", FolderOf(path))
          .Field("kind", KindName(cam::FolderKindFromPath(f.path)))
          .EndObject();
    }
    j.EndArray().EndObject();
    s.out() << j.Text() << "\n";
    return kExitOk;
  }
  for (const cam::ListedFile& f : files) {
    char line[64];
    std::snprintf(line, sizeof line, "%10d  %-10s  ", f.size,
                  KindName(cam::FolderKindFromPath(f.path)));
    s.out() << line << qv::EscapeControls(f.path) << "\n";
  }
  s.out() << files.size() << (files.size() == 1 ? " file\n" : " files\n");
  return kExitOk;
}

}  // namespace

int CmdList(Session& s) {
  if (!s.args().longList) return ListFromListing(s);
  std::vector<cam::ObjectRecord> records;
  if (int rc = ListAll(s, records)) return rc;
  if (s.args().json) {
    qv::JsonWriter j;
    j.BeginObject().Field("model", ModelName(s.model())).Key("objects").BeginArray();
    for (const cam::ObjectRecord& r : records) {
      j.BeginObject()
          .Field("name", std::string(r.name))
          .Field("size", r.size)
          .Field("kind", KindName(r.kind))
          .Field("date", FormatClock(r.clock, true))
          .Field("flags", AttributeNames(r.attributes))
          .EndObject();
    }
    j.EndArray().EndObject();
    s.out() << j.Text() << "\n";
    return kExitOk;
  }
  for (const cam::ObjectRecord& r : records) {
    std::string flags;
    for (const std::string& f : AttributeNames(r.attributes))
      flags += (flags.empty() ? "" : ",") + f;
    char line[512];
    std::snprintf(line, sizeof line, "%s  %10d  %-10s  %-12s  ", FormatClock(r.clock).c_str(),
                  r.size, KindName(r.kind), flags.c_str());
    // A name from the card may hold control characters: escaped, as the JSON has them.
    s.out() << line << qv::EscapeControls(r.name) << "\n";
  }
  s.out() << records.size() << (records.size() == 1 ? " object\n" : " objects\n");
  return kExitOk;
}

int CmdMkdir(Session& s) {
  if (int rc = RefuseEmptyFolder(s, s.args().name)) return rc;
  std::string folder;  // as the camera object spelled it
  const fwl::SessionResult made = s.door().CreateFolder(s.args().name, &folder);
  if (!made.Ok()) return s.FailOp(made, s.args().name);
  s.Result([&](qv::JsonWriter& j) { j.Field("command", "mkdir").Field("folder", folder); },
           "Folder " + folder + " created");
  return kExitOk;
}

int CmdRename(Session& s) {
  if (int rc = RefuseEmptyFolder(s, s.args().name)) return rc;
  if (int rc = RefuseEmptyFolder(s, s.args().other)) return rc;
  std::string from, to;
  const fwl::SessionResult renamed =
      s.door().RenameFolder(s.args().name, s.args().other, &from, &to);
  if (!renamed.Ok()) return s.FailOp(renamed, s.args().name);
  // The relocation gives the new folder whatever objects it finds under "/OLD/" and reports
  // success also when it found none to move: the listing tells whether the objects moved.
  std::vector<cam::ObjectRecord> records;
  if (int rc = ListAll(s, records)) return rc;
  bool arrived = false;
  for (const cam::ObjectRecord& r : records) {
    if (std::strstr(r.name, ("/" + from + "/").c_str()) != nullptr)
      return s.FailWith("The camera still holds " + std::string(r.name) + ": folder " + from +
                            " was not renamed.",
                        kExitFailed);
    arrived =
        arrived || ((r.attributes & 1) && std::strstr(r.name, ("/" + to + "/").c_str()) != nullptr);
  }
  if (!arrived)
    return s.FailWith("Nothing was moved into " + to + ": the camera has no folder " + from +
                          " with files in it.",
                      kExitFailed);
  s.Result(
      [&](qv::JsonWriter& j) { j.Field("command", "rename").Field("from", from).Field("to", to); },
      "Folder " + from + " renamed to " + to);
  return kExitOk;
}

int CmdMove(Session& s) {
  std::string path;
  if (!CameraPath(s.args().file, &path))
    return s.Usage(s.args().file + ": a camera path has at most 255 characters");
  if (int rc = RefuseEmptyFolder(s, s.args().other)) return rc;
  std::string folder;
  const fwl::SessionResult moved = s.door().MoveFile(path, s.args().other, &folder);
  if (!moved.Ok()) return s.FailOp(moved, path);
  s.Result(
      [&](qv::JsonWriter& j) {
        j.Field("command", "move").Field("file", path).Field("folder", folder);
      },
      path + " moved to " + folder);
  return kExitOk;
}

}  // namespace camctl
