// Conversions between tf2 linear-math types and geometry_msgs messages.
#ifndef ZORVEX_STANDIN_TF2_GEOMETRY_MSGS_TF2_GEOMETRY_MSGS_HPP
#define ZORVEX_STANDIN_TF2_GEOMETRY_MSGS_TF2_GEOMETRY_MSGS_HPP

#include "geometry_msgs/msg/point.hpp"
#include "geometry_msgs/msg/pose.hpp"
#include "geometry_msgs/msg/quaternion.hpp"
#include "geometry_msgs/msg/transform.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "geometry_msgs/msg/vector3.hpp"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Transform.h"
#include "tf2/LinearMath/Vector3.h"
#include "tf2/convert.h"
#include "tf2/transform_datatypes.h"
#include "tf2_ros/buffer_interface.h"

namespace tf2 {

// Copies values field by field between the math types and their message counterparts, building the
// larger conversions from the vector and quaternion ones. The overloads share the names toMsg and
// fromMsg because tf2::convert picks them by argument type. No conversion here normalises a
// rotation or checks values, so senders and receivers must supply unit quaternions.
inline geometry_msgs::msg::Vector3 toMsg(const tf2::Vector3& in) {
  geometry_msgs::msg::Vector3 out;
  out.x = in.getX();
  out.y = in.getY();
  out.z = in.getZ();
  return out;
}
inline void fromMsg(const geometry_msgs::msg::Vector3& in, tf2::Vector3& out) {
  out = tf2::Vector3(in.x, in.y, in.z);
}
// Takes the output as a parameter because a return type alone cannot distinguish it from the
// overload that returns a Vector3 message.
inline geometry_msgs::msg::Point& toMsg(const tf2::Vector3& in, geometry_msgs::msg::Point& out) {
  out.x = in.getX();
  out.y = in.getY();
  out.z = in.getZ();
  return out;
}
inline void fromMsg(const geometry_msgs::msg::Point& in, tf2::Vector3& out) {
  out = tf2::Vector3(in.x, in.y, in.z);
}
inline geometry_msgs::msg::Quaternion toMsg(const tf2::Quaternion& in) {
  geometry_msgs::msg::Quaternion out;
  out.w = in.getW();
  out.x = in.getX();
  out.y = in.getY();
  out.z = in.getZ();
  return out;
}
inline void fromMsg(const geometry_msgs::msg::Quaternion& in, tf2::Quaternion& out) {
  // The constructor takes w last, matching the order of the arguments here.
  out = tf2::Quaternion(in.x, in.y, in.z, in.w);
}
inline geometry_msgs::msg::Transform toMsg(const tf2::Transform& in) {
  geometry_msgs::msg::Transform out;
  out.translation = toMsg(in.getOrigin());
  // The quaternion is derived from the matrix, so a round trip may return the negated but
  // equivalent one.
  out.rotation = toMsg(in.getRotation());
  return out;
}
inline void toMsg(const tf2::Transform& in, geometry_msgs::msg::Transform& out) {
  out = toMsg(in);
}
/// Rotation taken as given (not normalised).
inline void fromMsg(const geometry_msgs::msg::Transform& in, tf2::Transform& out) {
  tf2::Vector3 v;
  fromMsg(in.translation, v);
  out.setOrigin(v);
  tf2::Quaternion q;
  fromMsg(in.rotation, q);
  out.setRotation(q);
}
// Pose also uses an output parameter, since the one-argument form already returns a Transform
// message.
inline void toMsg(const tf2::Transform& in, geometry_msgs::msg::Pose& out) {
  toMsg(in.getOrigin(), out.position);
  out.orientation = toMsg(in.getRotation());
}
inline void fromMsg(const geometry_msgs::msg::Pose& in, tf2::Transform& out) {
  out.setOrigin(tf2::Vector3(in.position.x, in.position.y, in.position.z));
  out.setRotation(
      tf2::Quaternion(in.orientation.x, in.orientation.y, in.orientation.z, in.orientation.w));
}
// Stamped holds only the parent frame's name, so child_frame_id keeps its default and the caller
// must fill it in before publishing the link.
inline geometry_msgs::msg::TransformStamped toMsg(const tf2::Stamped<tf2::Transform>& in) {
  geometry_msgs::msg::TransformStamped out;
  out.header.stamp = tf2_ros::toMsg(in.stamp_);
  out.header.frame_id = in.frame_id_;
  out.transform.translation = toMsg(in.getOrigin());
  out.transform.rotation = toMsg(in.getRotation());
  return out;
}
inline void fromMsg(const geometry_msgs::msg::TransformStamped& in,
                    tf2::Stamped<tf2::Transform>& out) {
  out.stamp_ = tf2_ros::fromMsg(in.header.stamp);
  out.frame_id_ = in.header.frame_id;
  // Converted into a plain transform first, then copied in by setData, which leaves the stamp and
  // frame set above untouched. The message's child_frame_id has no place in the result and is
  // dropped.
  tf2::Transform t;
  fromMsg(in.transform, t);
  out.setData(t);
}

}  // namespace tf2

#endif  // ZORVEX_STANDIN_TF2_GEOMETRY_MSGS_TF2_GEOMETRY_MSGS_HPP
