#include "zorvex_perception/model_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zorvex_perception {
namespace {

[[noreturn]] void refuse() {
  throw std::runtime_error("Cannot load blob, file doesn't exist.");
}

/// Closes the descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

void scramble_model_bytes(std::vector<std::uint8_t>& bytes) {
  for (auto& b : bytes)
    b = static_cast<std::uint8_t>(b ^ kModelFileKey);
}

std::vector<std::uint8_t> read_model_file_bytes(const std::string& path) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer; the type check below then
  // refuses it. Regular files ignore the flag.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) refuse();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) refuse();

  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) refuse();  // read error, or the file shrank while being read
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::vector<std::uint8_t> load_model_file(const std::string& path) {
  std::vector<std::uint8_t> bytes = read_model_file_bytes(path);
  scramble_model_bytes(bytes);
  return bytes;
}

}  // namespace zorvex_perception
