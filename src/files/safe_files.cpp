/*
 * Reads and writes whole files so that a bad path or a failure half way cannot leave a partial
 * file under the final name. Reading checks type and size on the open descriptor. Writing goes to
 * a temporary file in the target's folder, which is synced, closed and then renamed over the
 * target; meanwhile its name can stand in the run's register, so that a stop signal removes it.
 * The UTF-8 functions at the end test text and make malformed bytes printable.
 */
#include "files/safe_files.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "model/error.hpp"
#include "files/run_files.hpp"

namespace olg {

std::string read_regular_file(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a pipe does not wait for a writer; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw IoError(path, 0, fmt::format("cannot open for reading ({})", std::strerror(errno)));
  // Closes the descriptor on every way out, the throws below included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  // Asked of the descriptor and not of the path, so the answer holds for the very file that is
  // read even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) throw IoError(path, 0, fmt::format("cannot be read ({})", std::strerror(errno)));
  if (S_ISDIR(st.st_mode)) throw IoError(path, 0, "is a folder, not a file");
  if (!S_ISREG(st.st_mode)) throw IoError(path, 0, "is not a regular file (a device, a pipe or a socket)");
  if (static_cast<unsigned long long>(st.st_size) > max_bytes)
    throw IoError(path, 0, fmt::format("is larger than {} bytes ({} bytes)", max_bytes, st.st_size));
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw IoError(path, 0, fmt::format("cannot be read ({})", std::strerror(errno)));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    // A file that grows while it is read stops at the bound too.
    if (text.size() > max_bytes) throw IoError(path, 0, fmt::format("is larger than {} bytes", max_bytes));
  }
  return text;
}

// The caller owns the returned descriptor and the file named in tmp. Taken names are passed over
// by raising k from 0 to 99; any other error ends the search at once.
int create_temporary_beside(const std::string& target, std::string& tmp, bool registered) {
  for (int k = 0;; ++k) {
    tmp = fmt::format("{}.tmp.{}.{}", target, static_cast<long>(::getpid()), k);
    // Registered before it exists, so a signal arriving just after the open still finds the name.
    if (registered) note_temporary_file(tmp);
    // O_EXCL with O_CREAT never opens an existing file and never follows a link.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    const int err = errno;
    // The name may belong to another file, which a later clean-up would otherwise delete.
    if (registered) forget_file(tmp);
    if (err != EEXIST || k == 99) {
      tmp.clear();
      throw IoError(target, 0, fmt::format("cannot create a temporary file beside it ({})", std::strerror(err)));
    }
  }
}

// Returns 0 or the errno of the step that failed. After a failed write or fsync fd is still open
// and the caller must close it; once close has been called fd is -1, whatever close returned, so
// it is not closed twice.
int write_whole(int& fd, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return errno;
  const int closed = ::close(fd);
  fd = -1;
  return closed != 0 ? errno : 0;
}

// Works relative to dir_fd; shown serves for messages and for the register, whose clean-up unlinks
// by path.
void write_file_at(int dir_fd, const std::string& shown, const std::string& name, std::string_view content,
                   bool registered) {
  const std::string target = shown.empty() || shown == "." ? name : shown + "/" + name;
  std::string tmp, shown_tmp;
  int fd = -1;
  for (int k = 0; fd < 0; ++k) {
    tmp = fmt::format("{}.tmp.{}.{}", name, static_cast<long>(::getpid()), k);
    shown_tmp = shown.empty() || shown == "." ? tmp : shown + "/" + tmp;
    if (registered) note_temporary_file(shown_tmp);
    fd = ::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    const int err = errno;
    if (registered) forget_file(shown_tmp);
    if (err != EEXIST || k == 99)
      throw IoError(target, 0, fmt::format("cannot create a temporary file beside it ({})", std::strerror(err)));
  }
  // err arrives by value, so the close and unlink here cannot change the reason reported.
  auto fail = [&](const char* what, int err) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    if (registered) forget_file(shown_tmp);
    throw IoError(target, 0, fmt::format("{} ({})", what, std::strerror(err)));
  };
  if (const int err = write_whole(fd, content)) fail("cannot write", err);
  // The rename swaps the name in one step: a reader finds the old content or the new, and a
  // failure leaves the old in place.
  if (::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) fail("cannot replace it", errno);
  if (registered) forget_file(shown_tmp);
}

namespace {

// Length of the well-formed UTF-8 sequence at text[k], 0 when there is none.
std::size_t utf8_sequence(std::string_view text, std::size_t k) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = byte(k);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Tested before any later byte is read, so a sequence cut off by the end of the text counts as
  // malformed.
  if (k + n > text.size()) return 0;
  if (byte(k + 1) < lo || byte(k + 1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (byte(k + i) < 0x80 || byte(k + i) > 0xBF) return 0;
  return n;
}

}  // namespace

bool is_utf8(std::string_view text) {
  for (std::size_t k = 0; k < text.size();) {
    const std::size_t n = utf8_sequence(text, k);
    if (n == 0) return false;
    k += n;
  }
  return true;
}

// Well-formed text comes back unchanged, backslashes included. Otherwise each bad byte becomes
// \xHH and backslashes are doubled to tell them apart: the bytes 61 5C FF give a\\\xFF.
std::string utf8_escaped(std::string_view text) {
  if (is_utf8(text)) return std::string(text);
  std::string out;
  for (std::size_t k = 0; k < text.size();) {
    const std::size_t n = utf8_sequence(text, k);
    if (n == 0) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[k]));
      // Moves on by one byte only, so a good sequence right after a bad byte is kept.
      ++k;
    } else {
      if (text[k] == '\\') out += '\\';
      out.append(text, k, n);
      k += n;
    }
  }
  return out;
}

}  // namespace olg
