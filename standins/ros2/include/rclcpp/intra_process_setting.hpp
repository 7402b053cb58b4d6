#ifndef ZORVEX_STANDIN_RCLCPP_INTRA_PROCESS_SETTING_HPP
#define ZORVEX_STANDIN_RCLCPP_INTRA_PROCESS_SETTING_HPP

namespace rclcpp {
/// Accepted for compatibility; every delivery of the stand-in is in-process.
enum class IntraProcessSetting { Enable, Disable, NodeDefault };
}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_INTRA_PROCESS_SETTING_HPP
