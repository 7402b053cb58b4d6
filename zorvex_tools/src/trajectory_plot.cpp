/*
 * Draws an evaluation picture with two panels and saves it: on the left both paths seen along the
 * flattest axis, on the right the position error over time with its RMSE. Each panel first gets
 * its data range, and the axes and curves then go through the same mapping to pixels, so they
 * agree. Ranges are kept wider than zero, because the mapping divides by them.
 */
#include "zorvex_tools/trajectory_plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace zorvex_tools {

namespace {

const cv::Scalar kBackground(255, 255, 255);
const cv::Scalar kAxis(60, 60, 60);
const cv::Scalar kGrid(225, 225, 225);
const cv::Scalar kReference(80, 160, 40);  // green (BGR)
const cv::Scalar kEstimate(200, 80, 20);   // blue
const cv::Scalar kError(40, 40, 210);      // red

/// Maps data coordinates of a rectangular panel to pixels.
struct Panel {
  cv::Rect area;
  double x_min, x_max, y_min, y_max;

  // Image rows grow downwards, so y is measured up from the bottom edge. In an area with x = 800
  // and width 600 showing 0 to 10, the value 5 lands on column 1100. Values outside the range are
  // not clipped and fall outside the area.
  cv::Point to_pixel(double x, double y) const {
    const double u = (x - x_min) / (x_max - x_min);
    const double v = (y - y_min) / (y_max - y_min);
    return {area.x + static_cast<int>(std::lround(u * area.width)),
            area.y + area.height - static_cast<int>(std::lround(v * area.height))};
  }
};

/// A tick step of 1, 2 or 5 times a power of ten giving about `target` ticks over `span`.
double nice_step(double span, int target) {
  // The span must be positive, since its logarithm is taken below.
  const double raw = span / target;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // Rounding the step up keeps the tick count near or below the target. A span of 10 with target 6
  // gives raw 1.67 and step 2; a span of 50 gives raw 8.33 and step 10.
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10.0 * power;
}

void put_text(cv::Mat& image, const std::string& text, cv::Point at, double scale = 0.45,
              const cv::Scalar& color = kAxis) {
  cv::putText(image, text, at, cv::FONT_HERSHEY_SIMPLEX, scale, color, 1, cv::LINE_AA);
}

// Adding up tick steps can leave a residue such as 2.8e-17 where zero is meant; such values are
// printed as 0.
std::string format(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", std::abs(value) < 1e-12 ? 0.0 : value);
  return buffer;
}

void draw_axes(cv::Mat& image, const Panel& p, const std::string& x_label,
               const std::string& y_label) {
  const double x_step = nice_step(p.x_max - p.x_min, 6);
  const double y_step = nice_step(p.y_max - p.y_min, 6);
  // Starts at the first multiple of the step inside the range: from -3.2 with step 2, ceil(-1.6)
  // is -1 and the first tick is -2.
  for (double x = std::ceil(p.x_min / x_step) * x_step; x <= p.x_max; x += x_step) {
    cv::line(image, p.to_pixel(x, p.y_min), p.to_pixel(x, p.y_max), kGrid);
    put_text(image, format(x), p.to_pixel(x, p.y_min) + cv::Point(-10, 18));
  }
  for (double y = std::ceil(p.y_min / y_step) * y_step; y <= p.y_max; y += y_step) {
    cv::line(image, p.to_pixel(p.x_min, y), p.to_pixel(p.x_max, y), kGrid);
    put_text(image, format(y), p.to_pixel(p.x_min, y) + cv::Point(-48, 5));
  }
  // Drawn after the grid so that the light lines don't cover the frame.
  cv::rectangle(image, p.area, kAxis);
  put_text(image, x_label, cv::Point(p.area.x + p.area.width / 2 - 30, p.area.br().y + 40), 0.5);
  put_text(image, y_label, cv::Point(p.area.x - 50, p.area.y - 12), 0.5);
}

void draw_polyline(cv::Mat& image, const Panel& p, const std::vector<cv::Point2d>& points,
                   const cv::Scalar& color, int thickness) {
  std::vector<cv::Point> pixels;
  pixels.reserve(points.size());
  for (const auto& q : points)
    pixels.push_back(p.to_pixel(q.x, q.y));
  // A single point makes no line, so a path with fewer than two poses leaves its panel without a
  // curve.
  if (pixels.size() >= 2) {
    cv::polylines(image, pixels, false, color, thickness, cv::LINE_AA);
  }
}

}  // namespace

// Expects the paired lists to match by index, and error to come from the same pairs in time order.
void write_evaluation_plot(const std::string& path, const AssociatedPoses& aligned,
                           const AbsoluteError& error, const std::string& title) {
  cv::Mat image(720, 1440, CV_8UC3, kBackground);
  put_text(image, title, cv::Point(30, 32), 0.7);

  // Top view with equal axis scales, on the two axes along which the reference extends most
  // (x-y for a z-up world; x-z for camera-frame trajectories such as KITTI's).
  Eigen::Vector3d low = Eigen::Vector3d::Constant(1e300);
  Eigen::Vector3d high = Eigen::Vector3d::Constant(-1e300);
  for (const StampedPose& p : aligned.reference) {
    low = low.cwiseMin(p.position);
    high = high.cwiseMax(p.position);
  }
  // Stays at z when there are no poses, which selects the x-y view.
  Eigen::Index flat_axis = 2;
  if (!aligned.reference.empty()) (high - low).minCoeff(&flat_axis);
  // The two remaining axes in ascending order: flat z gives x-y, flat y gives x-z, flat x gives
  // y-z.
  const int a0 = flat_axis == 0 ? 1 : 0;
  const int a1 = flat_axis == 2 ? 1 : 2;
  const char* axis_names[] = {"x [m]", "y [m]", "z [m]"};

  std::vector<cv::Point2d> reference;
  std::vector<cv::Point2d> estimate;
  double x_min = 1e300, x_max = -1e300, y_min = 1e300, y_max = -1e300;
  for (std::size_t i = 0; i < aligned.reference.size(); ++i) {
    const auto& r = aligned.reference[i].position;
    const auto& e = aligned.estimate[i].position;
    reference.emplace_back(r(a0), r(a1));
    estimate.emplace_back(e(a0), e(a1));
    // The range covers both paths, so an estimate that strays far from the reference still fits in
    // the view.
    x_min = std::min({x_min, r(a0), e(a0)});
    x_max = std::max({x_max, r(a0), e(a0)});
    y_min = std::min({y_min, r(a1), e(a1)});
    y_max = std::max({y_max, r(a1), e(a1)});
  }
  // Replaces the 1e300 start values, which no pose has overwritten.
  if (reference.empty()) x_min = y_min = -1.0, x_max = y_max = 1.0;
  const cv::Rect map_area(90, 80, 560, 560);
  // Half the larger extent plus a margin: an extent of 10 gives 5.5, so 0.5 stays free on each
  // side. Using the same half on both axes of a square area keeps their scales equal. The floor of
  // 1e-3 covers a body that never moves.
  const double half = 0.55 * std::max({x_max - x_min, y_max - y_min, 1e-3});
  const double cx = 0.5 * (x_min + x_max);
  const double cy = 0.5 * (y_min + y_max);
  const Panel map{map_area, cx - half, cx + half, cy - half, cy + half};
  draw_axes(image, map, axis_names[a0], axis_names[a1]);
  // The thinner estimate goes on top of the thicker reference, so both remain visible where they
  // coincide.
  draw_polyline(image, map, reference, kReference, 2);
  draw_polyline(image, map, estimate, kEstimate, 1);
  put_text(image, "reference", cv::Point(map_area.x + 10, map_area.y + 20), 0.5, kReference);
  put_text(image, "estimate (aligned)", cv::Point(map_area.x + 10, map_area.y + 40), 0.5,
           kEstimate);

  // Position error over time.
  std::vector<cv::Point2d> errors;
  // Times are shown relative to the first pair, as absolute stamps would make unreadable tick
  // labels.
  double t0 = error.timestamps.empty() ? 0.0 : error.timestamps.front();
  for (std::size_t i = 0; i < error.timestamps.size(); ++i) {
    errors.emplace_back(error.timestamps[i] - t0, error.position_errors[i]);
  }
  // Takes the last entry as the latest time, which holds because the pairs are in time order.
  const double t_max = errors.empty() ? 1.0 : std::max(errors.back().x, 1e-3);
  // Leaves 10 percent of room above the largest error; the floor keeps the range open when all
  // errors are zero.
  const double e_max = std::max(error.position.max * 1.1, 1e-3);
  const Panel plot{cv::Rect(800, 80, 600, 560), 0.0, t_max, 0.0, e_max};
  draw_axes(image, plot, "time [s]", "position error [m]");
  draw_polyline(image, plot, errors, kError, 1);
  // The RMSE can't exceed the largest error, so its line stays inside the panel.
  const double rmse_y = error.position.rmse;
  cv::line(image, plot.to_pixel(0.0, rmse_y), plot.to_pixel(t_max, rmse_y), kAxis, 1, cv::LINE_AA);
  put_text(image, "RMSE " + format(rmse_y) + " m", plot.to_pixel(0.0, rmse_y) + cv::Point(8, -6));

  // imwrite chooses the image format from the file extension in path.
  if (!cv::imwrite(path, image)) throw std::runtime_error("cannot write plot " + path);
}

}  // namespace zorvex_tools
