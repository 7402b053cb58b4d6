#pragma once
#include <filesystem>
#include <string>

namespace dai {

/// File-system path as the SDK's calls take it; implicitly built from strings and paths.
class Path {
 public:
  Path() = default;
  Path(std::string path) : path_(std::move(path)) {}
  Path(const char* path) : path_(path == nullptr ? "" : path) {}
  Path(const std::filesystem::path& path) : path_(path.string()) {}

  std::string string() const { return path_; }
  std::string u8string() const { return path_; }
  bool empty() const noexcept { return path_.empty(); }
  operator std::string() const { return path_; }

 private:
  std::string path_;
};

}  // namespace dai
