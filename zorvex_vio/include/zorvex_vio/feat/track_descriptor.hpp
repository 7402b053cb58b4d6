#ifndef ZORVEX_VIO_FEAT_TRACK_DESCRIPTOR_HPP
#define ZORVEX_VIO_FEAT_TRACK_DESCRIPTOR_HPP

#include "zorvex_vio/feat/track_base.hpp"

namespace cv {
class DescriptorMatcher;
}  // namespace cv

namespace zorvex_vio {

/// Track intake for frames that carry one descriptor per point (`FeatureData::descriptors`,
/// CV_32F, `descriptor_size` columns): points are associated with the previous frame by
/// brute-force Euclidean matching with cross-check (a pair is kept only if each is the other's
/// nearest neighbour).
class TrackDescriptor : public TrackBase {
 public:
  explicit TrackDescriptor(CameraMap cameras);

  void feed_feature(const FeatureData& frame, std::size_t max_features) override;

 private:
  cv::Ptr<cv::DescriptorMatcher> matcher_;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_FEAT_TRACK_DESCRIPTOR_HPP
