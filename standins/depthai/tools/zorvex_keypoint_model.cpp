// Writes a model file for the simulated camera's keypoint network: the file the perception
// node's "blob_path" names, with the input and output layers the simulated camera runs.
//
//   zorvex_keypoint_model OUTPUT [--xor BYTE]
//
// --xor scrambles every byte with BYTE (0-255, decimal or 0x hex), the form in which the node
// stores its model files. Exit status 0 on success, 2 for bad arguments or a write error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "zorvex_dai_sim/blob_format.hpp"
#include "zorvex_dai_sim/keypoint_network.hpp"

int main(int argc, char** argv) {
  std::string output;
  long key = -1;
  bool bad = false;
  for (int i = 1; i < argc && !bad; ++i) {
    if (std::strcmp(argv[i], "--xor") == 0) {
      char* end = nullptr;
      bad = i + 1 >= argc;
      if (!bad) key = std::strtol(argv[++i], &end, 0);
      bad = bad || end == argv[i] || *end != '\0' || key < 0 || key > 255;
    } else {
      bad = !output.empty() || argv[i][0] == '\0';
      output = argv[i];
    }
  }
  if (bad || output.empty()) {
    std::fprintf(stderr, "usage: %s OUTPUT [--xor BYTE]\n", argv[0]);
    return 2;
  }
  auto bytes = zorvex_dai_sim::write_blob(zorvex_dai_sim::keypoint_model_description());
  if (key >= 0)
    for (auto& b : bytes)
      b = static_cast<std::uint8_t>(b ^ key);
  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "cannot write %s\n", output.c_str());
    return 2;
  }
  std::printf("wrote %s (%zu bytes%s)\n", output.c_str(), bytes.size(),
              key >= 0 ? ", scrambled" : "");
  return 0;
}
