#ifndef ZORVEX_PERCEPTION_MODEL_FILE_HPP
#define ZORVEX_PERCEPTION_MODEL_FILE_HPP

#include <cstdint>
#include <string>
#include <vector>

namespace zorvex_perception {

/// Model files named by the "blob_path" parameter are stored scrambled: every byte of the
/// compiled network is exclusive-ored with this key. The node descrambles on load and the
/// `zorvex_prepare_model` tool scrambles a raw network; both use this one constant.
constexpr std::uint8_t kModelFileKey = 0xA7;

/// Exclusive-ors every byte with kModelFileKey. Its own inverse: it scrambles a raw network and
/// descrambles a prepared model file.
void scramble_model_bytes(std::vector<std::uint8_t>& bytes);

/// Reads a whole regular file into memory. Anything that is not a readable regular file
/// (missing, no permission, a directory, a pipe or device) and a failed read throw
/// std::runtime_error("Cannot load blob, file doesn't exist."). The path is only ever opened as
/// a file; it never reaches a shell.
std::vector<std::uint8_t> read_model_file_bytes(const std::string& path);

/// Reads a prepared model file and returns the descrambled network.
std::vector<std::uint8_t> load_model_file(const std::string& path);

}  // namespace zorvex_perception

#endif  // ZORVEX_PERCEPTION_MODEL_FILE_HPP
