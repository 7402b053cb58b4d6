#ifndef ZORVEX_VIO_FEAT_TRACK_KLT_HPP
#define ZORVEX_VIO_FEAT_TRACK_KLT_HPP

#include <utility>

#include "zorvex_vio/feat/track_base.hpp"

namespace zorvex_vio {

/// Track intake for frames associated on the camera: a point continues the feature of the
/// previous frame's point with the same tracker id (`FeatureData::ids`, one per point).
class TrackKLT : public TrackBase {
 public:
  explicit TrackKLT(CameraMap cameras) : TrackBase(std::move(cameras)) {}

  void feed_feature(const FeatureData& frame, std::size_t max_features) override;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_FEAT_TRACK_KLT_HPP
