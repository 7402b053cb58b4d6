// tf2_ros::Buffer: a tf2::BufferCore on an rclcpp clock, with lookups that wait up to a timeout.
#ifndef ZORVEX_STANDIN_TF2_ROS_BUFFER_H
#define ZORVEX_STANDIN_TF2_ROS_BUFFER_H

#include <memory>
#include <string>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "rclcpp/clock.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/logger.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/time.hpp"
#include "tf2/buffer_core.h"
#include "tf2/time.h"
#include "tf2_ros/buffer_interface.h"

namespace tf2_ros {

class Buffer : public tf2::BufferCore {
 public:
  using tf2::BufferCore::canTransform;
  using tf2::BufferCore::lookupTransform;
  using SharedPtr = std::shared_ptr<tf2_ros::Buffer>;

  /// Throws std::invalid_argument("clock must be a valid instance") for a null clock.
  Buffer(rclcpp::Clock::SharedPtr clock,
         tf2::Duration cache_time = tf2::Duration(tf2::BUFFER_CORE_DEFAULT_CACHE_TIME),
         rclcpp::Node::SharedPtr node = rclcpp::Node::SharedPtr());

  /// Waits (polling every 10 ms on the buffer's clock) until the transform can be computed or the
  /// timeout passes, then looks it up; throws the tf2 exceptions of BufferCore::lookupTransform.
  /// Waiting needs a dedicated thread that fills the buffer (a TransformListener with its spin
  /// thread); without one the wait is skipped with an error on the log, as in tf2_ros.
  virtual geometry_msgs::msg::TransformStamped lookupTransform(const std::string& target_frame,
                                                               const std::string& source_frame,
                                                               const tf2::TimePoint& time,
                                                               const tf2::Duration timeout) const;
  geometry_msgs::msg::TransformStamped lookupTransform(
      const std::string& target_frame, const std::string& source_frame, const rclcpp::Time& time,
      const rclcpp::Duration timeout = rclcpp::Duration::from_nanoseconds(0)) const;
  virtual geometry_msgs::msg::TransformStamped lookupTransform(const std::string& target_frame,
                                                               const tf2::TimePoint& target_time,
                                                               const std::string& source_frame,
                                                               const tf2::TimePoint& source_time,
                                                               const std::string& fixed_frame,
                                                               const tf2::Duration timeout) const;
  geometry_msgs::msg::TransformStamped lookupTransform(
      const std::string& target_frame, const rclcpp::Time& target_time,
      const std::string& source_frame, const rclcpp::Time& source_time,
      const std::string& fixed_frame,
      const rclcpp::Duration timeout = rclcpp::Duration::from_nanoseconds(0)) const;

  virtual bool canTransform(const std::string& target_frame, const std::string& source_frame,
                            const tf2::TimePoint& target_time, const tf2::Duration timeout,
                            std::string* errstr = nullptr) const;
  bool canTransform(const std::string& target_frame, const std::string& source_frame,
                    const rclcpp::Time& time,
                    const rclcpp::Duration timeout = rclcpp::Duration::from_nanoseconds(0),
                    std::string* errstr = nullptr) const;
  virtual bool canTransform(const std::string& target_frame, const tf2::TimePoint& target_time,
                            const std::string& source_frame, const tf2::TimePoint& source_time,
                            const std::string& fixed_frame, const tf2::Duration timeout,
                            std::string* errstr = nullptr) const;

 private:
  bool checkAndErrorDedicatedThreadPresent(std::string* errstr) const;

  rclcpp::Clock::SharedPtr clock_;
};

}  // namespace tf2_ros

#endif  // ZORVEX_STANDIN_TF2_ROS_BUFFER_H
