// Where running virtual cameras announce themselves, so that the link controls' automatic
// searches find them: one small file per running link server in a runtime folder
// (docs/wire.md, "Finding a camera").
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qv::camlink {

// $QVCAM_RUNTIME_DIR, else $XDG_RUNTIME_DIR/qvcam, else /tmp/qvcam-<uid>.
std::filesystem::path RuntimeDir();

struct Published {
  pid_t pid = 0;
  std::string serial;  // pseudo-terminal path, or empty
  std::string socket;  // local socket path, or empty
  int com = 0;         // the COM number its serial line answers to (1 to 9), or 0
  std::filesystem::path file;
};

// Writes <runtime>/<pid>.cam (through a temporary file and a rename); false with error set when
// it cannot.
bool Publish(const Published& entry, std::filesystem::path* file, std::string* error);
// The announcements of servers that still run, in the order of their process ids; files of
// servers that are gone are left alone and skipped.
std::vector<Published> ListPublished();

// The COM number a new server's serial line takes when none is asked for: the lowest of 3 to 9
// that no running server holds and no $QVCAM_COM<n> names; 0 when all are taken. COM1 and COM2
// stay the machine's own ports, as on a PC whose adapters and cameras come after them.
int FreeComNumber();

}  // namespace qv::camlink
