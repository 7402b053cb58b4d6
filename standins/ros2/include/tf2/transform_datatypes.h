// tf2::Stamped<T>: a value with a time stamp and a frame id.
#ifndef ZORVEX_STANDIN_TF2_TRANSFORM_DATATYPES_H
#define ZORVEX_STANDIN_TF2_TRANSFORM_DATATYPES_H

#include <string>

#include "tf2/time.h"

namespace tf2 {

// Attaches a time and a frame name to a value by deriving from its type, so a stamped value can be
// used wherever a plain one is expected.
template <typename T>
class Stamped : public T {
 public:
  TimePoint stamp_;
  std::string frame_id_;

  // The placeholder name makes a never-assigned frame recognisable. stamp_ starts at the clock's
  // epoch, which equals TimePointZero.
  Stamped() : frame_id_("NO_ID_STAMPED_DEFAULT_CONSTRUCTION") {}
  Stamped(const T& input, const TimePoint& timestamp, const std::string& frame_id)
      : T(input), stamp_(timestamp), frame_id_(frame_id) {}
  // Replaces only the value; stamp and frame stay as they were.
  void setData(const T& input) { *static_cast<T*>(this) = input; }
};

template <typename T>
bool operator==(const Stamped<T>& a, const Stamped<T>& b) {
  // The casts select T's own comparison; without them this template would call itself.
  return a.frame_id_ == b.frame_id_ && a.stamp_ == b.stamp_ &&
         static_cast<const T&>(a) == static_cast<const T&>(b);
}

}  // namespace tf2

#endif  // ZORVEX_STANDIN_TF2_TRANSFORM_DATATYPES_H
