// image_transport: publishers of images (raw transport) and camera publishers.
#ifndef ZORVEX_STANDIN_IMAGE_TRANSPORT_IMAGE_TRANSPORT_HPP
#define ZORVEX_STANDIN_IMAGE_TRANSPORT_IMAGE_TRANSPORT_HPP

#include "image_transport/camera_common.hpp"
#include "image_transport/camera_publisher.hpp"
#include "image_transport/publisher.hpp"

#endif  // ZORVEX_STANDIN_IMAGE_TRANSPORT_IMAGE_TRANSPORT_HPP
