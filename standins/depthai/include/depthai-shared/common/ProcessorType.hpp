/*
 * Names two processors, numbered implicitly: LEON_CSS is 0 and LEON_MSS is 1.
 */
#pragma once
#include <cstdint>

namespace dai {

enum class ProcessorType : int32_t { LEON_CSS, LEON_MSS };

}  // namespace dai
