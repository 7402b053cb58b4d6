// Names of the distortion models a sensor_msgs/CameraInfo can carry.
#ifndef ZORVEX_STANDIN_SENSOR_MSGS_DISTORTION_MODELS_HPP
#define ZORVEX_STANDIN_SENSOR_MSGS_DISTORTION_MODELS_HPP

namespace sensor_msgs {
namespace distortion_models {
const char PLUMB_BOB[] = "plumb_bob";
const char RATIONAL_POLYNOMIAL[] = "rational_polynomial";
const char EQUIDISTANT[] = "equidistant";
}  // namespace distortion_models
}  // namespace sensor_msgs

#endif  // ZORVEX_STANDIN_SENSOR_MSGS_DISTORTION_MODELS_HPP
