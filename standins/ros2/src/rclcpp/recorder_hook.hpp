// Link between the bus and the recorder (stand-in internals).
#ifndef ZORVEX_STANDIN_SRC_RCLCPP_RECORDER_HOOK_HPP
#define ZORVEX_STANDIN_SRC_RCLCPP_RECORDER_HOOK_HPP

#include <cstdint>
#include <string>
#include <vector>

namespace rclcpp {
namespace standin {

/// Writes the messages of one recorded topic.
class RecordHook {
 public:
  virtual ~RecordHook() = default;
  virtual void record(const void* message) = 0;
};

/// The hook of a topic when recording is on and the topic is chosen, else null. The hook lives
/// until the process ends.
RecordHook* record_hook_for(const std::string& topic, const std::string& type_name);

struct TopicCount {
  std::string topic;
  std::string type_name;
  uint64_t count;
};
std::vector<TopicCount> topic_counts();

}  // namespace standin
}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_SRC_RCLCPP_RECORDER_HOOK_HPP
