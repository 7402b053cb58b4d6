// zorvex_perception_node as a process: it loads the plug-in, runs until SIGINT and exits 0, and
// fails with status 1 and the node's error when the node cannot be built.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// A child process with its standard error captured.
class Process {
 public:
  Process(const std::vector<std::string>& args, const std::string& devices,
          const std::string& record_dir = "") {
    int fds[2];
    // Without a pipe there is no child: pid_ and out_ keep -1, so the destructor neither kills nor
    // closes anything.
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDERR_FILENO);
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      // A SIGINT ignored by the parent would be inherited; the node must see it.
      signal(SIGINT, SIG_DFL);
      setenv("ZORVEX_SIM_DEVICES", devices.c_str(), 1);
      if (!record_dir.empty()) {
        setenv("ZORVEX_RECORD_DIR", record_dir.c_str(), 1);
        setenv("ZORVEX_RECORD_TOPICS", "/tf_static", 1);
      }
      // execv wants writable char pointers, so argv points into this copy and into exe; both must
      // stay in place until the exec.
      std::vector<std::string> copy = args;
      std::string exe = ZORVEX_NODE_EXECUTABLE;
      std::vector<char*> argv = {exe.data()};
      for (auto& a : copy)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stream buffers inherited
      // from the test process, and 127 differs from both statuses the tests expect, 0 and 1.
      _exit(127);
    }
    // While the parent holds its own copy of the write end, read() could not report end of file
    // after the child has gone.
    close(fds[1]);
    out_ = fds[0];
  }
  ~Process() {
    // exited_ means the child has been reaped, so its pid may belong to another process and must
    // not be signalled. Otherwise the kill is followed by a wait, which leaves no zombie.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  /// Reads output until `text` appears or `seconds` pass; true when it appeared.
  bool wait_for_output(const std::string& text, int seconds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The search covers everything read so far, so text that arrived during an earlier call is
    // found at once. The 100 ms poll keeps the deadline checked while the child is silent.
    while (output_.find(text) == std::string::npos && std::chrono::steady_clock::now() < limit) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) break;
        output_.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return output_.find(text) != std::string::npos;
  }

  /// Exit status, or -1 when it did not exit normally within `seconds`.
  int wait_exit(int seconds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // WNOHANG with a 20 ms pause keeps the time limit in force. Draining on each round matters
    // because a child blocked on a full pipe would never exit.
    while (std::chrono::steady_clock::now() < limit) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        drain();
        // A child ended by a signal gives -1, the same value as running out of time.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      drain();
      usleep(20000);
    }
    return -1;
  }

  void interrupt() { kill(pid_, SIGINT); }

  /// Reads what is available now, without waiting.
  void drain() {
    pollfd p{out_, POLLIN, 0};
    // After the child closes its end, poll can keep returning a positive count with POLLHUP alone;
    // testing POLLIN ends the loop then.
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string output_;
};

/// Distinct child frames in the recorder's "/tf_static" file (t,parent,child,x,y,z,qx,qy,qz,qw).
std::set<std::string> recorded_children(const std::string& dir) {
  std::set<std::string> children;
  std::ifstream in(dir + "/tf_static.csv");
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string t, parent, child;
    // Lines with fewer than three fields and the header, whose third field is "child", are
    // skipped. A missing file gives an empty set.
    if (std::getline(fields, t, ',') && std::getline(fields, parent, ',') &&
        std::getline(fields, child, ',') && child != "child") {
      children.insert(parent + " -> " + child);
    }
  }
  return children;
}

TEST(NodeExecutable, RunsUntilInterruptedAndExitsZero) {
  struct Case {
    const char* board;
    std::size_t static_transforms;
  };
  for (const Case& c : {Case{"ZXSIM01", 7}, Case{"DM2080", 5}}) {
    char pattern[] = "/tmp/zorvex_node_run_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    {
      // The inner block destroys the process before its recording is read and the directory
      // deleted.
      Process p({"--ros-args", "--log-level", "zorvex_perception_node:=debug"},
                std::string("board=") + c.board, dir);
      ASSERT_TRUE(p.wait_for_output(
          "Instantiate class "
          "rclcpp_components::NodeFactoryTemplate<zorvex_perception::ZorvexPerceptionNode>",
          60))
          << p.output();
      EXPECT_NE(p.output().find("Load library libzorvex_perception.so"), std::string::npos);
      usleep(1500000);  // construction done; the device streams
      p.interrupt();
      EXPECT_EQ(p.wait_exit(60), 0) << p.output();
      EXPECT_EQ(p.output().find("Failed to load library"), std::string::npos) << p.output();
    }
    EXPECT_EQ(recorded_children(dir).size(), c.static_transforms) << c.board;
    std::filesystem::remove_all(dir);
  }
}

TEST(NodeExecutable, NodeConstructionFailureExitsOne) {
  struct Case {
    std::vector<std::string> args;
    std::string devices;
    std::string message;
  };
  // The third case checks the message prefix alone, whereas the first two also pin the text of the
  // cause.
  const Case cases[] = {
      {{"--ros-args", "-p", "blob_path:=/nonexistent/model.blob"},
       "board=DM2080",
       "Failed to load library Cannot load blob, file doesn't exist."},
      {{"--ros-args", "-p", "ir_intensity:=1"},
       "board=DM2080",
       "Failed to load library parameter 'ir_intensity' has invalid type"},
      {{}, "none", "Failed to load library "},
  };
  for (const Case& c : cases) {
    Process p(c.args, c.devices);
    // wait_exit drains the pipe after reaping the child, so the message search below sees the
    // complete output.
    EXPECT_EQ(p.wait_exit(60), 1) << p.output();
    EXPECT_NE(p.output().find(c.message), std::string::npos) << p.output();
  }
}

}  // namespace
