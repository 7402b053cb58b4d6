#pragma once
// Camera SDK interface (stand-in with a simulated camera; see standins/README.md).
#include "depthai/build/version.hpp"
#include "depthai/device/CalibrationHandler.hpp"
#include "depthai/device/Device.hpp"
#include "depthai/pipeline/Pipeline.hpp"
#include "depthai/pipeline/datatypes.hpp"
#include "depthai/pipeline/nodes.hpp"
#include "depthai/utility/Initialization.hpp"
