#ifndef ZORVEX_VIO_FEAT_CAMERA_MAP_HPP
#define ZORVEX_VIO_FEAT_CAMERA_MAP_HPP

#include <cstddef>
#include <memory>
#include <unordered_map>

namespace zorvex_vio {

class CamBase;

/// Camera models by camera id. Copied by value into every component that needs it; all copies
/// share the same model objects.
using CameraMap = std::unordered_map<std::size_t, std::shared_ptr<CamBase>>;

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_FEAT_CAMERA_MAP_HPP
