// zorvex_prepare_model: turns a compiled network into the scrambled model file that the node's
// "blob_path" parameter names (and back: the scrambling is its own inverse).
//
//   zorvex_prepare_model <input file> <output file>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "zorvex_perception/model_file.hpp"

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr,
                 "usage: %s <input file> <output file>\n"
                 "Scrambles a compiled network for the perception node's blob_path parameter\n"
                 "(running it on a prepared file restores the network).\n",
                 argv[0]);
    return 2;
  }
  const std::string input = argv[1];
  const std::string output = argv[2];
  std::vector<std::uint8_t> bytes;
  try {
    bytes = zorvex_perception::read_model_file_bytes(input);
  } catch (const std::exception&) {
    std::fprintf(stderr, "zorvex_prepare_model: cannot read '%s' as a regular file\n",
                 input.c_str());
    return 1;
  }
  zorvex_perception::scramble_model_bytes(bytes);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "zorvex_prepare_model: cannot write '%s'\n", output.c_str());
    return 1;
  }
  return 0;
}
