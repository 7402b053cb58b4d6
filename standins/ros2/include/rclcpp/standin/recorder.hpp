// Recorder of the in-process bus (stand-in internals). It is switched on by the environment
// variable ZORVEX_RECORD_DIR when rclcpp::init runs (or by start_recording from a tool) and writes
//   <dir>/<topic>.tum      nav_msgs/Odometry topics: "t x y z qx qy qz qw" per message
//   <dir>/<topic>.csv      sensor_msgs/Imu: "t,wx,wy,wz,ax,ay,az";
//                          tf2_msgs/TFMessage: "t,parent,child,x,y,z,qx,qy,qz,qw" per transform
//   <dir>/topic_counts.txt "topic type count" for every topic, written at shutdown and at exit
// for the topics listed in ZORVEX_RECORD_TOPICS (comma separated; an entry without a leading '/'
// matches any namespace; default "odom"). Topic names in file names have '/' replaced by '_'.
#ifndef ZORVEX_STANDIN_RCLCPP_STANDIN_RECORDER_HPP
#define ZORVEX_STANDIN_RCLCPP_STANDIN_RECORDER_HPP

#include <string>
#include <vector>

namespace rclcpp {
namespace standin {

/// Starts recording into `directory` (created if missing). Returns false, with a message on the
/// log, when the directory cannot be used.
bool start_recording(const std::string& directory, const std::vector<std::string>& topics);
/// Writes the counts file and closes the recording files.
void stop_recording();
/// Writes the counts file now (recording continues).
void write_topic_counts();

}  // namespace standin
}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_STANDIN_RECORDER_HPP
