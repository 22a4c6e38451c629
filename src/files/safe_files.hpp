// Opening files without surprises: input files that must be regular files of a
// bounded size (never a folder, a device or a pipe that would hang or never end), and
// output files created under a fresh name of their own, exclusively and without
// following a symbolic link, so that a link or a file planted in the output folder is
// never written through or truncated.  Text that is not UTF-8 is escaped for records.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace olg {

// The largest input file the program reads (the largest default file is under 1 MB).
inline constexpr std::size_t kMaxInputBytes = std::size_t{64} << 20;
// The largest configuration file.
inline constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;

// The whole content of a regular file of at most max_bytes bytes.  Opening does not
// wait on a pipe.  Throws IoError naming the path: "cannot open for reading
// (reason)", "is a folder, not a file", "is not a regular file (a device, a pipe or
// a socket)", "is larger than N bytes", "cannot be read (reason)".
std::string read_regular_file(const std::string& path, std::size_t max_bytes);

// Creates a new file for writing beside target, named target + ".tmp." + process id +
// "." + a counter, exclusively (never an existing file, never through a symbolic link);
// returns its descriptor and sets tmp to its name.  registered: the name is noted as a
// temporary file of the run (run_files.hpp) before the file exists, so that a stop
// signal removes it.  Throws IoError naming target.
int create_temporary_beside(const std::string& target, std::string& tmp, bool registered = false);

// Writes all of `content` to the open file `fd`, flushes it to the disk and closes it
// (fd then -1); 0, or the errno of the step that failed (fd still open unless the close failed).
int write_whole(int& fd, std::string_view content);

// Writes content as the file `name` in the folder of handle dir_fd: into a fresh
// temporary name beside it (created exclusively, never through a link), flushed to the
// disk, then renamed over `name`.  shown: the folder as messages name it; registered:
// the temporary file is noted (as shown/NAME.tmp.PID.N) so that a stop signal removes
// it.  Throws IoError naming shown/name.
void write_file_at(int dir_fd, const std::string& shown, const std::string& name, std::string_view content,
                   bool registered);

// True when text is well-formed UTF-8.
bool is_utf8(std::string_view text);
// text with every byte that is not part of well-formed UTF-8 written as \xHH (and a
// backslash that precedes one doubled), so that the record shows what the bytes were.
std::string utf8_escaped(std::string_view text);

}  // namespace olg
