#pragma once
// Writing text files with C stdio, where every failure (open, write, close) becomes an exception
// that names the file: a session or recording that was not written whole must not look written.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace zorvex_sim {
namespace file_writing {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

/// Opens (truncates) `path`; throws std::runtime_error naming it when it cannot.
inline File open_for_writing(const std::filesystem::path& path) {
  File f(std::fopen(path.string().c_str(), "w"));
  if (!f) throw std::runtime_error(path.string() + ": cannot open for writing");
  return f;
}

/// Closes `f`; throws std::runtime_error naming `path` when any write to it or the close failed.
inline void finish(File& f, const std::filesystem::path& path) {
  const bool write_failed = std::ferror(f.get()) != 0;
  if (std::fclose(f.release()) != 0 || write_failed)
    throw std::runtime_error(path.string() + ": write failed");
}

}  // namespace file_writing
}  // namespace zorvex_sim
