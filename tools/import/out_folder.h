// The folder an import writes into. It is resolved once, when it is opened; every folder and file
// below it is then reached from its parent's open folder without following a link, so that no
// name a camera gives and no link planted on the way leads a write outside it. Nothing in it
// is ever replaced: a new file takes a name that is free, or is not written.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace qvimport {

class OutFolder {
 public:
  OutFolder() = default;
  OutFolder(const OutFolder&) = delete;
  OutFolder& operator=(const OutFolder&) = delete;
  ~OutFolder();

  // Opens DIR ("" is the current folder), made first when make and it is missing. False with
  // *error ("DIR: why") when it cannot be; false with *error empty when it is missing and make
  // is false.
  bool Open(const std::string& dir, bool make, std::string* error);

  // The open folder below DIR at relative ("DCIM/100QV410", "" for DIR itself; plain names
  // separated by '/'), each part made when make and it is missing. -1 with *error empty when a
  // part is missing and make is false; -1 with *error when a part is a symbolic link or no
  // folder, or cannot be made or opened. The folder stays open as long as this object.
  int Folder(const std::string& relative, bool make, std::string* error);

  // What stands at name in an open folder, links not followed.
  struct Entry {
    enum Kind { kAbsent, kFile, kOther } kind = kAbsent;  // kFile: a regular file
    int64_t size = 0;
    time_t modified = 0;
  };
  Entry Look(int folder, const std::string& name) const;

  // A new file name in the folder with bytes, bearing the modification time date when given:
  // written to a temporary file beside it, flushed, and then given its name only if nothing
  // holds that name by then. False with *error ("why") and nothing left behind otherwise.
  bool Create(int folder, const std::string& name, const std::vector<uint8_t>& bytes,
              const timespec* date, std::string* error);

  // The bytes of the regular file name in the folder, read without following a link.
  bool Read(int folder, const std::string& name, std::vector<uint8_t>* bytes) const;

  // Removes the temporary files that a killed writer left in the folder; the number removed.
  int RemoveStaleTemporaries(int folder);

  // How a path below DIR is shown: DIR joined with relative and name.
  std::string Shown(const std::string& relative, const std::string& name = {}) const;

 private:
  std::string dir_;
  int root_ = -1;
  std::map<std::string, int> folders_;  // relative path -> open folder
};

}  // namespace qvimport
