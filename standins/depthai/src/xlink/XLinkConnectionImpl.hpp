#pragma once
#include <memory>

#include "depthai/xlink/XLinkConnection.hpp"
#include "zorvex_dai_sim/sim_device.hpp"

namespace dai {

/// The link of a connection is the simulated device's stream table.
struct XLinkConnection::Impl {
  std::shared_ptr<zorvex_dai_sim::SimDevice> device;
};

}  // namespace dai
