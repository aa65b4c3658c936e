// Writing a file of a program's own folder so that a crash, a full disk or a link planted by
// someone else never costs the old file nor reaches a file outside the folder.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>

namespace qv {

// Replaces file with size bytes of data: they go to a new temporary file of a unique name
// beside it (created exclusively, so never through a link), which is flushed to the disk and
// then renamed over file. A file that is a symbolic link, or anything but a regular file (a
// device, a pipe, a folder), is refused and left alone; on any
// failure the old file stays as it was and no temporary file is left. error gets
// "FILE: why". With modified, the file bears that modification time from the moment it has its
// name.
bool ReplaceFile(const std::filesystem::path& file, const void* data, std::size_t size,
                 std::string* error, const timespec* modified = nullptr);

// Removes the temporary files that ReplaceFile left beside file in a process that no longer
// runs (one that was killed while writing); the number removed.
int RemoveStaleTemporaries(const std::filesystem::path& folder);

// True when file is a symbolic link (whatever it points to, or nothing).
bool IsSymbolicLink(const std::filesystem::path& file);

}  // namespace qv
