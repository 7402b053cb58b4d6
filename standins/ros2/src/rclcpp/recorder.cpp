// Recorder of chosen topics (see rclcpp/standin/recorder.hpp).
#include "rclcpp/standin/recorder.hpp"

#include <rcutils/logging_macros.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "nav_msgs/msg/odometry.hpp"
#include "recorder_hook.hpp"
#include "sensor_msgs/msg/imu.hpp"
#include "tf2_msgs/msg/tf_message.hpp"

namespace rclcpp {
namespace standin {

namespace {

// Writes the messages of chosen topics to text files, one file per topic, along with a table of
// message counts. start_recording sets the directory and topic filter; until it succeeds,
// record_hook_for returns null. Afterwards record_hook_for opens a file for a chosen topic of a
// supported type and returns the hook whose record method appends rows. stop_recording writes the
// counts and closes the files, and also runs at normal process exit. One mutex guards the
// recorder's settings and hook table, while each hook guards its own file.
double seconds_of(const builtin_interfaces::msg::Time& t) {
  return static_cast<double>(t.sec) + 1e-9 * static_cast<double>(t.nanosec);
}

// Owns the open file. The type name given at construction selects the row format and must match
// the messages passed to record.
class FileHook : public RecordHook {
 public:
  FileHook(std::FILE* file, std::string type_name) : file_(file), type_(std::move(type_name)) {}
  ~FileHook() override { close(); }

  // Casts the untyped pointer according to type_, so a message of another type would be misread.
  void record(const void* message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Messages that arrive after close are dropped silently.
    if (!file_) return;
    if (type_ == "nav_msgs/msg/Odometry") {
      const auto& m = *static_cast<const nav_msgs::msg::Odometry*>(message);
      const auto& p = m.pose.pose.position;
      const auto& q = m.pose.pose.orientation;
      // Space-separated row: time, position, then the quaternion with w last.
      std::fprintf(file_, "%.9f %.9f %.9f %.9f %.9f %.9f %.9f %.9f\n", seconds_of(m.header.stamp),
                   p.x, p.y, p.z, q.x, q.y, q.z, q.w);
    } else if (type_ == "sensor_msgs/msg/Imu") {
      const auto& m = *static_cast<const sensor_msgs::msg::Imu*>(message);
      // The g format keeps nine significant digits for small readings: 0.000001234567 is written
      // as 1.234567e-06, where nine fixed decimals would give 0.000001235.
      std::fprintf(file_, "%.9f,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n", seconds_of(m.header.stamp),
                   m.angular_velocity.x, m.angular_velocity.y, m.angular_velocity.z,
                   m.linear_acceleration.x, m.linear_acceleration.y, m.linear_acceleration.z);
    } else if (type_ == "tf2_msgs/msg/TFMessage") {
      const auto& m = *static_cast<const tf2_msgs::msg::TFMessage*>(message);
      // Each transform gets its own row with its own stamp, so a message with three transforms
      // adds three rows and an empty one adds none.
      for (const auto& t : m.transforms) {
        const auto& v = t.transform.translation;
        const auto& q = t.transform.rotation;
        std::fprintf(file_, "%.9f,%s,%s,%.9f,%.9f,%.9f,%.9f,%.9f,%.9f,%.9f\n",
                     seconds_of(t.header.stamp), t.header.frame_id.c_str(),
                     t.child_frame_id.c_str(), v.x, v.y, v.z, q.x, q.y, q.z, q.w);
      }
    }
  }

  // Takes the same lock as record, so a row in progress is finished before the file closes.
  // Setting the pointer to null makes repeated calls harmless.
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

 private:
  std::mutex mutex_;
  std::FILE* file_;
  std::string type_;
};

// The mutex guards all the other fields.
struct Recorder {
  std::mutex mutex;
  bool active = false;
  bool exit_handler_registered = false;
  std::filesystem::path directory;
  std::vector<std::string> topics;
  // Keyed by full topic name. Hooks are held by pointer, so their addresses stay valid as the map
  // grows.
  std::map<std::string, std::unique_ptr<FileHook>> hooks;
};

Recorder& recorder() {
  static Recorder* instance = new Recorder();  // used from exit handlers: never destroyed
  return *instance;
}

// An entry with a leading slash must equal the topic; another entry matches whole trailing name
// parts. For "odom" and "/robot/odom", the character at index 11 - 4 - 1 = 6 is a slash, so it
// matches; "/robot/wheel_odom" has an underscore there and does not.
bool chosen(const std::vector<std::string>& topics, const std::string& topic) {
  for (const auto& entry : topics) {
    // front() must not be called on an empty string.
    if (entry.empty()) continue;
    if (entry.front() == '/') {
      if (entry == topic) return true;
    } else if (topic.size() > entry.size() &&
               topic.compare(topic.size() - entry.size(), entry.size(), entry) == 0 &&
               topic[topic.size() - entry.size() - 1] == '/') {
      return true;
    }
  }
  return false;
}

// Flattens a topic into one file name, so no subdirectories are needed: "/robot/odom" becomes
// "robot_odom", and "/" becomes "root".
std::string file_stem(const std::string& topic) {
  std::string s = topic;
  while (!s.empty() && s.front() == '/')
    s.erase(s.begin());
  for (char& c : s) {
    if (c == '/') c = '_';
  }
  return s.empty() ? "root" : s;
}

// Counts are read before the recorder's lock is taken: the bus calls into the recorder while it
// holds its own lock, so the recorder never waits for the bus.
void write_counts_locked(Recorder& r, const std::vector<TopicCount>& counts) {
  // Once recording has stopped, a further stop, such as the one at exit, leaves the written counts
  // alone.
  if (!r.active) return;
  const auto path = r.directory / "topic_counts.txt";
  // Opening with "w" replaces the earlier table, so the file holds the latest totals.
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    RCUTILS_LOG_ERROR_NAMED("rclcpp", "cannot write %s", path.c_str());
    return;
  }
  for (const auto& c : counts) {
    std::fprintf(f, "%s %s %llu\n", c.topic.c_str(), c.type_name.c_str(),
                 static_cast<unsigned long long>(c.count));
  }
  std::fclose(f);
}

void at_exit() {
  stop_recording();
}

}  // namespace

RecordHook* record_hook_for(const std::string& topic, const std::string& type_name) {
  Recorder& r = recorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.active || !chosen(r.topics, topic)) return nullptr;
  const char* extension = nullptr;
  if (type_name == "nav_msgs/msg/Odometry") {
    extension = ".tum";
  } else if (type_name == "sensor_msgs/msg/Imu" || type_name == "tf2_msgs/msg/TFMessage") {
    extension = ".csv";
  } else {
    RCUTILS_LOG_WARN_NAMED("rclcpp",
                           "recording of '%s' (%s) is not supported; only its count is written",
                           topic.c_str(), type_name.c_str());
    return nullptr;
  }
  // Inserts a null entry for a new topic. A later call for the same topic finds the existing hook
  // and does not truncate its file.
  auto& hook = r.hooks[topic];
  if (!hook) {
    const auto path = r.directory / (file_stem(topic) + extension);
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
      RCUTILS_LOG_ERROR_NAMED("rclcpp", "cannot write %s", path.c_str());
      // Removes the null entry inserted above, so a later call can try again.
      r.hooks.erase(topic);
      return nullptr;
    }
    hook = std::make_unique<FileHook>(f, type_name);
  }
  return hook.get();
}

bool start_recording(const std::string& directory, const std::vector<std::string>& topics) {
  Recorder& r = recorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::error_code ec;
  // The error_code overload reports failure without throwing; an existing directory is no error.
  std::filesystem::create_directories(directory, ec);
  if (ec || !std::filesystem::is_directory(directory)) {
    RCUTILS_LOG_ERROR_NAMED("rclcpp", "cannot record into '%s': %s", directory.c_str(),
                            ec ? ec.message().c_str() : "not a directory");
    return false;
  }
  // State changes only after the directory check, so a failed call leaves a running recording as
  // it was.
  r.directory = directory;
  r.topics = topics;
  r.active = true;
  if (!r.exit_handler_registered) {
    // Registered once, however often recording starts. It runs on a return from main or a call to
    // exit, not on abort or a fatal signal.
    std::atexit(at_exit);
    r.exit_handler_registered = true;
  }
  return true;
}

// Can be called during recording: it refreshes the counts and leaves the topic files open.
void write_topic_counts() {
  const auto counts = topic_counts();
  Recorder& r = recorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  write_counts_locked(r, counts);
}

void stop_recording() {
  const auto counts = topic_counts();
  Recorder& r = recorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Must come before active is cleared, because an inactive recorder writes no counts.
  write_counts_locked(r, counts);
  // Hooks stay allocated (topics keep pointers to them) but stop writing.
  for (auto& [topic, hook] : r.hooks)
    hook->close();
  r.active = false;
}

}  // namespace standin
}  // namespace rclcpp
