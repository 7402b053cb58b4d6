// Model files: the prepare tool and the node's loader agree, anything but a regular file is
// refused with the node's message, and the neural path of the graph uses the descrambled model.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <depthai/depthai.hpp>

#include "zorvex_perception/board_profile.hpp"
#include "zorvex_perception/device_graph.hpp"
#include "zorvex_perception/model_file.hpp"
#ifdef ZORVEX_HAVE_SIM_BLOB
#include "zorvex_dai_sim/blob_format.hpp"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

/// A scratch directory removed with its files at the end of the test.
class ModelFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zorvex_model_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Removal failures are ignored on purpose of the flow: files_ may name files that were not
  // created, and subdir exists in one test. The directory goes last because rmdir needs it empty.
  void TearDown() override {
    for (const auto& f : files_)
      std::remove(f.c_str());
    rmdir((dir_ + "/subdir").c_str());
    rmdir(dir_.c_str());
  }
  // Handing out a path also registers it for TearDown, whether or not the caller creates the file.
  std::string path(const std::string& name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string p = path(name);
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before a caller opens it.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  static Bytes read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Runs the prepare tool in a child and blocks until it ends. The result is its exit status, 127
  // if it could not be started, or -1 if a signal ended it.
  static int run_tool(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      std::string tool = ZORVEX_PREPARE_MODEL_TOOL;
      argv.push_back(tool.data());
      std::vector<std::string> copy = args;
      for (auto& a : copy)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(ModelFiles, PreparedFileRoundTrips) {
  // 4099 is three more than 4096, so the file does not end on a 4 KiB boundary; the fixed seed
  // makes a failing run repeatable.
  Bytes raw(4099);
  std::mt19937 rng(7);
  for (auto& b : raw)
    b = static_cast<std::uint8_t>(rng());
  const std::string raw_path = write("raw.blob", raw);
  const std::string prepared = path("prepared.blob");
  ASSERT_EQ(run_tool({raw_path, prepared}), 0);

  const Bytes stored = read(prepared);
  ASSERT_EQ(stored.size(), raw.size());
  std::size_t unchanged = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // The stored form is a byte-wise XOR with one key byte. XOR with the same key undoes itself,
    // which is why loading the prepared file gives raw back.
    EXPECT_EQ(stored[i], raw[i] ^ zorvex_perception::kModelFileKey);
    unchanged += stored[i] == raw[i];
  }
  // XOR with a nonzero byte changes whatever it is applied to, so a single unchanged byte would
  // mean a zero key or a part left unscrambled.
  EXPECT_EQ(unchanged, 0u);
  EXPECT_EQ(zorvex_perception::load_model_file(prepared), raw);
  // An empty file stays empty (the SDK then refuses the empty model).
  const std::string empty = write("empty.blob", {});
  EXPECT_TRUE(zorvex_perception::load_model_file(empty).empty());

  EXPECT_NE(run_tool({dir_ + "/missing.blob", path("out.blob")}), 0);
  // The output argument is left out here, and the tool must report that through its status.
  EXPECT_NE(run_tool({raw_path}), 0);
}

TEST_F(ModelFiles, OnlyRegularFilesAreRead) {
  // A pipe without a writer blocks a plain open for reading, and /dev/zero never reaches an end,
  // so a loader that did not check the file type first would hang here.
  const std::string fifo = path("pipe.blob");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir_ + "/subdir").c_str(), 0700), 0);
  // A shell would expand this; the loader must take it as a (missing) file name.
  const std::string shell_like = dir_ + "/$(touch " + dir_ + "/pwned).blob";
  for (const std::string& p : {dir_ + "/missing.blob", dir_ + "/subdir", fifo, shell_like,
                               std::string("/dev/zero"), std::string("")}) {
    // Just std::runtime_error is caught; an exception of another type leaves the loop and fails
    // the test.
    try {
      zorvex_perception::load_model_file(p);
      ADD_FAILURE() << "read " << p;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Cannot load blob, file doesn't exist.") << p;
    }
  }
  // The file pwned would exist if the name had gone through a shell, so stat has to fail.
  struct stat info {};
  EXPECT_NE(stat((dir_ + "/pwned").c_str(), &info), 0);
  // The graph refuses the same way, before creating any network node.
  EXPECT_THROW(zorvex_perception::build_device_graph(zorvex_perception::board_profile("DM9098"),
                                                     dir_ + "/missing.blob"),
               std::runtime_error);
}

#ifdef ZORVEX_HAVE_SIM_BLOB
// Builds a small model whose input is one 200 x 320 channel in NCHW order, the same size the graph
// test expects the resize node to deliver.
Bytes keypoint_model() {
  zorvex_dai_sim::BlobDescription d;
  d.inputs.push_back({"image",
                      dai::TensorInfo::DataType::U8F,
                      dai::TensorInfo::StorageOrder::NCHW,
                      {1, 1, 200, 320}});
  d.outputs.push_back(
      {"out", dai::TensorInfo::DataType::FP16, dai::TensorInfo::StorageOrder::NCHW, {1, 1, 1, 1}});
  d.payload.assign(64, 0x11);
  return zorvex_dai_sim::write_blob(d);
}

TEST_F(ModelFiles, NeuralGraphRunsTheDescrambledModel) {
  const Bytes model = keypoint_model();
  // Scrambling works in place, so the plain model is kept apart for the comparison with the blob
  // the graph holds.
  Bytes scrambled = model;
  zorvex_perception::scramble_model_bytes(scrambled);
  const std::string prepared = write("model.blob", scrambled);

  const dai::Pipeline p =
      zorvex_perception::build_device_graph(zorvex_perception::board_profile("NG9097"), prepared);
  std::shared_ptr<const dai::node::NeuralNetwork> network;
  std::shared_ptr<const dai::node::ImageManip> resize;
  std::map<dai::Node::Id, std::string> names;
  for (const auto& node : p.getAllNodes()) {
    // Connections refer to nodes by id, so the names are collected first to make the links below
    // readable.
    names[node->id] = node->getName();
    if (auto n = std::dynamic_pointer_cast<const dai::node::NeuralNetwork>(node)) network = n;
    if (auto m = std::dynamic_pointer_cast<const dai::node::ImageManip>(node)) resize = m;
    EXPECT_EQ(std::dynamic_pointer_cast<const dai::node::FeatureTracker>(node), nullptr);
  }
  ASSERT_TRUE(network && resize);
  ASSERT_NE(network->getBlob(), nullptr);
  // Equality with the plain bytes shows that build_device_graph descrambled the file exactly once.
  EXPECT_EQ(network->getBlob()->data, model);
  EXPECT_EQ(network->properties.numThreads, 2u);
  EXPECT_EQ(network->properties.numNCEPerThread, 1u);
  EXPECT_FALSE(network->input.getBlocking());
  // One byte per pixel: 320 * 200 = 64000.
  EXPECT_EQ(resize->properties.outputFrameSize, 64000);
  EXPECT_EQ(resize->initialConfig.getResizeWidth(), 320);
  EXPECT_EQ(resize->initialConfig.getResizeHeight(), 200);

  // A multiset keeps duplicates, so a link made twice fails the comparison. It gathers what enters
  // the resize node, the network and an input called "feat".
  std::multiset<std::string> feat_links;
  for (const auto& c : p.getConnections()) {
    const std::string link =
        names[c.outputId] + "." + c.outputName + " -> " + names[c.inputId] + "." + c.inputName;
    if (names[c.inputId] == "ImageManip" || names[c.inputId] == "NeuralNetwork" ||
        c.inputName == "feat")
      feat_links.insert(link);
  }
  EXPECT_EQ(feat_links, (std::multiset<std::string>{
                            "StereoDepth.rectifiedLeft -> ImageManip.inputImage",
                            "ImageManip.out -> NeuralNetwork.in",
                            "NeuralNetwork.out -> Sync.feat",
                        }));

  // A raw (unscrambled) model file reaches the SDK scrambled and is refused by it.
  const std::string raw = write("raw_model.blob", model);
  EXPECT_THROW(
      zorvex_perception::build_device_graph(zorvex_perception::board_profile("NG9097"), raw),
      std::logic_error);
}

TEST_F(ModelFiles, CorruptOrTruncatedModelsAreRefusedWithAMessage) {
  Bytes scrambled = keypoint_model();
  zorvex_perception::scramble_model_bytes(scrambled);
  Bytes flipped = scrambled;
  // Alters every seventh byte starting with the first, so the damage reaches the header as well as
  // the data behind it.
  for (std::size_t k = 0; k < flipped.size(); k += 7)
    flipped[k] ^= 0x5a;
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"truncated to half", Bytes(scrambled.begin(), scrambled.begin() + scrambled.size() / 2)},
      {"truncated to its last byte", Bytes(scrambled.begin(), scrambled.end() - 1)},
      {"one byte", Bytes(1, 0x42)},
      {"empty", Bytes()},
      {"bits flipped", flipped},
  };
  for (const auto& c : cases) {
    // The same file is rewritten for each case, since opening the stream truncates it. Its path is
    // registered repeatedly, and the later removals in TearDown simply fail.
    const std::string file = write("corrupt.blob", c.second);
    try {
      zorvex_perception::build_device_graph(zorvex_perception::board_profile("NG9097"), file);
      ADD_FAILURE() << c.first << ": accepted";
    } catch (const std::exception& e) {
      // The exception type may differ between cases, so the test asks for any std::exception with
      // a text longer than ten characters.
      EXPECT_GT(std::string(e.what()).size(), 10u) << c.first;
    }
  }
}
#endif

}  // namespace
