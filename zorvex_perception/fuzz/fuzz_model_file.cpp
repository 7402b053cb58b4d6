// Fuzz target: a model file named by "blob_path", from the disk to the parsed network, the way
// the node's device graph takes it: load_model_file (read, descramble) and then the camera
// SDK's model parser, dai::OpenVINO::Blob (the simulated camera's: ELF identification, header,
// tensor section; see zorvex_dai_sim/blob_format.hpp).
//
// Input: the bytes of the model file as stored (scrambled), written to a temporary file.
//
// Checks, beyond the sanitizers':
// - load_model_file returns exactly the file's bytes, descrambled;
// - the parser either refuses with one of the exceptions it documents (std::logic_error and its
//   kinds, std::runtime_error) or gives a blob whose data are the loaded bytes, whose tensors
//   are listed under their own names with as many dimensions as they declare, and whose
//   version is a known toolkit's. Running out of memory (std::bad_alloc) or any other exception
//   is a finding: a few kilobytes of file must never make the parser allocate gigabytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "depthai/openvino/OpenVINO.hpp"
#include "zorvex_perception/model_file.hpp"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_model_file: %s\n", what.c_str());
  std::abort();
}

/// One temporary file per process, rewritten for every input and removed at exit.
class ScratchFile {
 public:
  ScratchFile() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/zorvex_fuzz_model_XXXXXX";
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) fail("cannot create a temporary file in " + path_);
    ::close(fd);
  }
  ~ScratchFile() { ::unlink(path_.c_str()); }
  const std::string& write(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (!file || (size && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
      fail("cannot write the temporary file " + path_);
    return path_;
  }

 private:
  std::string path_;
};

void check_blob(const dai::OpenVINO::Blob& blob, const std::vector<std::uint8_t>& loaded) {
  if (blob.data != loaded) fail("the blob does not hold the loaded bytes");
  for (const auto* tensors : {&blob.networkInputs, &blob.networkOutputs})
    for (const auto& [name, tensor] : *tensors) {
      if (name != tensor.name) fail("tensor '" + tensor.name + "' is listed as '" + name + "'");
      if (tensor.numDimensions != tensor.dims.size())
        fail("tensor '" + name + "' declares another number of dimensions than it has");
    }
  const auto versions = dai::OpenVINO::getVersions();
  bool known = false;
  for (const auto v : versions)
    known = known || v == blob.version;
  if (!known) fail("the blob has an unknown toolkit version");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ScratchFile scratch;
  const std::string& path = scratch.write(data, size);

  std::vector<std::uint8_t> loaded;
  try {
    loaded = zorvex_perception::load_model_file(path);
  } catch (const std::exception& e) {
    fail(std::string("a readable regular file is refused: ") + e.what());
  }
  if (loaded.size() != size) fail("the loaded model has another size than the file");
  for (std::size_t i = 0; i < size; ++i)
    if (loaded[i] != static_cast<std::uint8_t>(data[i] ^ zorvex_perception::kModelFileKey))
      fail("the loaded model is not the descrambled file");

  try {
    const dai::OpenVINO::Blob blob(loaded);
    check_blob(blob, loaded);
  } catch (const std::bad_alloc&) {
    fail("parsing the model ran out of memory");
  } catch (const std::logic_error&) {
    // Too short, wrong magic, size larger than the data, unknown version: refused.
  } catch (const std::runtime_error&) {
    // Inconsistent tensor section: refused.
  }
  return 0;
}
