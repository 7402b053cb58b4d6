#ifndef ZORVEX_TOOLS_TRAJECTORY_PLOT_HPP
#define ZORVEX_TOOLS_TRAJECTORY_PLOT_HPP

#include <string>

#include "zorvex_tools/trajectory_evaluation.hpp"

namespace zorvex_tools {

/// Draws a PNG with two panels: the top view (x-y, metres, equal axes) of the reference and the
/// aligned estimate, and the position error over time. Throws std::runtime_error when the file
/// cannot be written.
void write_evaluation_plot(const std::string& path, const AssociatedPoses& aligned,
                           const AbsoluteError& error, const std::string& title);

}  // namespace zorvex_tools

#endif  // ZORVEX_TOOLS_TRAJECTORY_PLOT_HPP
