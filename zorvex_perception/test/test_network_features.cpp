// Decoding of the keypoint network's output: suppression, selection, descriptor sampling, the
// packed matrices of the RGB-D bundle, the axis permutation and line intersection helpers, and
// the refusal of malformed network output.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <depthai/depthai.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "zorvex_perception/utils/image_ops.hpp"
#include "zorvex_perception/utils/network_features.hpp"
#include "zorvex_perception/utils/packed_matrix.hpp"

namespace zp = zorvex_perception;

namespace {

// Twice the network's 320 x 200 in both directions, and 16 image pixels per cell of the 40 x 25
// descriptor grid.
const cv::Size kImage(640, 400);

// ---------------------------------------------------------------------------------------------
// simpleNMS

TEST(SimpleNMS, PlateauSurvivesWholeAndWeakerNeighboursDie) {
  // A 9 x 9 window reaches 4 px to each side. The 0.3 pixel at row 13, column 14 is two rows and
  // two columns from the plateau's corner at row 11, column 12, so it must go.
  cv::Mat s = cv::Mat::zeros(40, 40, CV_32FC1);
  s(cv::Rect(10, 10, 3, 2)).setTo(0.5f);  // plateau of six equal maxima
  s.at<float>(13, 14) = 0.3f;             // weaker, within 4 px of the plateau
  s.at<float>(30, 30) = 0.2f;             // isolated
  // simpleNMS overwrites its input, so the expected picture has to be built from a copy.
  const cv::Mat before = s.clone();
  zp::simpleNMS(s, cv::Size(9, 9));
  cv::Mat expected = cv::Mat::zeros(40, 40, CV_32FC1);
  before(cv::Rect(10, 10, 3, 2)).copyTo(expected(cv::Rect(10, 10, 3, 2)));
  expected.at<float>(30, 30) = 0.2f;
  // A maximum difference of exactly zero means survivors keep their scores unchanged and
  // everything else is zero.
  EXPECT_EQ(cv::norm(s, expected, cv::NORM_INF), 0.0);
}

TEST(SimpleNMS, MaximumShadowedOnlyBySuppressedPixelIsRecovered) {
  // Along one row: B (0.5) lies within 4 px of C (0.7), and C within 4 px of D (0.9). D wins
  // its window and suppresses C; B, no longer beaten by anything kept, is a maximum again.
  cv::Mat s = cv::Mat::zeros(9, 40, CV_32FC1);
  // The columns are 16, 19 and 23: the gaps of 3 and 4 px lie inside the window's reach, while the
  // 7 px between the outer two do not. A single pass of comparing with the window maximum would
  // lose the 0.5 for good.
  s.at<float>(4, 16) = 0.5f;
  s.at<float>(4, 19) = 0.7f;
  s.at<float>(4, 23) = 0.9f;
  zp::simpleNMS(s, cv::Size(9, 9));
  EXPECT_EQ(s.at<float>(4, 23), 0.9f);
  EXPECT_EQ(s.at<float>(4, 19), 0.0f);
  EXPECT_EQ(s.at<float>(4, 16), 0.5f);
  EXPECT_EQ(cv::countNonZero(s), 2);
}

// ---------------------------------------------------------------------------------------------
// Keypoint selection

TEST(SelectKeypoints, ThresholdIsStrict) {
  cv::Mat s = cv::Mat::zeros(kImage, CV_32FC1);
  s.at<float>(50, 50) = 0.01f;
  // nextafter gives the smallest float above 0.01. A comparison with >= would keep both pixels and
  // make the count 2.
  s.at<float>(150, 150) = std::nextafter(0.01f, 1.0f);
  const zp::SelectedKeypoints k = zp::select_keypoints(s);
  ASSERT_EQ(k.pixels.size(), 1u);
  EXPECT_EQ(k.pixels[0], cv::Point(150, 150));
}

TEST(SelectKeypoints, KeepsTheStrongest320InDecreasingOrder) {
  // 500 isolated candidates (10 px apart, outside each other's window), distinct scores.
  cv::Mat s = cv::Mat::zeros(kImage, CV_32FC1);
  // Shuffled ranks 0 to 499 separate score order from scan order, so returning pixels in the order
  // they are met would fail.
  std::vector<float> values(500);
  std::iota(values.begin(), values.end(), 0.0f);
  std::shuffle(values.begin(), values.end(), std::mt19937(7));
  std::vector<std::pair<float, cv::Point>> all;
  for (int i = 0; i < 500; ++i) {
    // Sixty candidates per row: i = 499 lands at x = 5 + 10 * 19 = 195 and y = 5 + 10 * 8 = 85.
    // The largest x is 595, so they all fit in the image.
    const cv::Point p(5 + 10 * (i % 60), 5 + 10 * (i / 60));
    // Scores run from 0.02 to about 0.519, above the 0.01 threshold, so it is the limit of 320 and
    // not the threshold that drops 180 of them.
    const float v = 0.02f + 0.001f * values[static_cast<std::size_t>(i)];
    s.at<float>(p) = v;
    all.push_back({v, p});
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const zp::SelectedKeypoints k = zp::select_keypoints(s);
  ASSERT_EQ(k.pixels.size(), 320u);
  ASSERT_EQ(k.scores.size(), 320u);
  for (std::size_t j = 0; j < 320; ++j) {
    // The scores are distinct, so there is one correct order and no tie to allow for.
    EXPECT_EQ(k.pixels[j], all[j].second) << j;
    EXPECT_EQ(k.scores[j], all[j].first) << j;
  }
}

// ---------------------------------------------------------------------------------------------
// Descriptor sampling

/// A 25 x 40 grid of 256-channel cells, all zero except the ones set.
cv::Mat zero_grid() {
  return cv::Mat(zp::kDescriptorGridRows, zp::kDescriptorGridCols, CV_32FC(256), cv::Scalar(0));
}
void set_cell(cv::Mat& grid, int r, int c, int channel, float value) {
  // ptr(r, c) addresses the first channel of a cell, so channel must stay below 256. The tests
  // give each cell its own channel, which shows in the result which cells contributed.
  grid.ptr<float>(r, c)[channel] = value;
}

TEST(SampleDescriptors, CornerPixelsReadTheReplicatedBorderCell) {
  // Pixel (0, 0) samples at u = v = -0.46875: outside the grid, so only cell (0, 0) counts
  // (a mirrored border would mix in cells (0, 1) and (1, 0)). Likewise (639, 399) at
  // u = 39.46875, v = 24.46875 reads cell (24, 39) alone.
  cv::Mat grid = zero_grid();
  set_cell(grid, 0, 0, 0, 2.0f);
  set_cell(grid, 0, 1, 1, 1.0f);
  set_cell(grid, 1, 0, 2, 1.0f);
  set_cell(grid, 24, 39, 3, 3.0f);
  set_cell(grid, 24, 38, 4, 1.0f);
  set_cell(grid, 23, 39, 5, 1.0f);
  // Pixels are given as (x, y), while set_cell takes row before column.
  const cv::Mat d = zp::sample_descriptors(grid, {{0, 0}, {639, 399}}, kImage);
  ASSERT_EQ(d.size(), cv::Size(256, 2));
  ASSERT_EQ(d.type(), CV_32FC1);
  cv::Mat e0 = cv::Mat::zeros(1, 256, CV_32FC1), e3 = e0.clone();
  // The sampled value 2.0 becomes 1.0 because rows are scaled to unit length; any share from a
  // neighbour would show up in channels 1, 2, 4 or 5.
  e0.at<float>(0) = 1.0f;
  e3.at<float>(3) = 1.0f;
  EXPECT_LT(cv::norm(d.row(0), e0, cv::NORM_INF), 1e-6);
  EXPECT_LT(cv::norm(d.row(1), e3, cv::NORM_INF), 1e-6);
}

TEST(SampleDescriptors, BilinearWeightsFollowTheSixteenthScale) {
  // Pixel (16k + 8, 16j + 8) samples at (k + 1/32, j + 1/32): weights 31/32 and 1/32 per axis.
  struct Case {
    int k, j;
  };
  // The last case uses columns 38 and 39 and rows 23 and 24, the far corner of the grid, so the +
  // 1 neighbours still exist.
  for (const Case c : {Case{3, 2}, Case{20, 12}, Case{38, 23}}) {
    cv::Mat grid = zero_grid();
    set_cell(grid, c.j, c.k, 0, 1.0f);
    set_cell(grid, c.j, c.k + 1, 1, 1.0f);
    set_cell(grid, c.j + 1, c.k, 2, 1.0f);
    set_cell(grid, c.j + 1, c.k + 1, 3, 1.0f);
    const cv::Mat d = zp::sample_descriptors(grid, {{16 * c.k + 8, 16 * c.j + 8}}, kImage);
    const float* v = d.ptr<float>(0);
    // These are the bilinear weights multiplied by 32 * 32, a factor that normalising removes. The
    // length is 961 + 1 = 962, so the expected values are 961/962, 31/962 twice and 1/962.
    const double w[4] = {31.0 * 31.0, 31.0, 31.0, 1.0};
    const double n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2] + w[3] * w[3]);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(v[i], w[i] / n, 1e-6) << "cell " << c.k << "," << c.j << " weight " << i;
  }
}

TEST(SampleDescriptors, RowsAreUnitAndAZeroSampleStaysZero) {
  cv::Mat grid = zero_grid();
  // The random half is columns 0 to 19. The largest test x there, 299, samples at u = 299.5 / 16 -
  // 0.5 = 18.22 and so mixes columns 18 and 19, both random.
  cv::randn(grid(cv::Rect(0, 0, 20, 25)), 0.0, 1.0);  // left half random, right half zero
  std::vector<cv::Point> pixels;
  for (int i = 0; i < 300; ++i)
    pixels.emplace_back((i * 37) % 300, (i * 53) % 400);  // in the left half
  pixels.emplace_back(600, 200);                          // in the zero half
  const cv::Mat d = zp::sample_descriptors(grid, pixels, kImage);
  ASSERT_EQ(d.rows, 301);
  for (int r = 0; r < 300; ++r)
    EXPECT_NEAR(cv::norm(d.row(r)), 1.0, 1e-5) << r;
  // A zero sample has no direction: dividing it by its own length would give NaN, which the range
  // check below would also catch.
  EXPECT_EQ(cv::norm(d.row(300)), 0.0);
  EXPECT_TRUE(cv::checkRange(d));
}

// ---------------------------------------------------------------------------------------------
// transposeND

void expect_assertion(const std::function<void()>& call, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no error for: " << text;
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, cv::Error::StsAssert) << text;
    EXPECT_EQ(e.err, text);
    EXPECT_EQ(e.func, "transposeND");
    EXPECT_EQ(e.file, "src/utils");
  }
}

TEST(TransposeND, RefusesEveryViolatedConditionWithItsMessage) {
  const int sizes[3] = {2, 3, 4};
  const cv::Mat cube(3, sizes, CV_32FC1, cv::Scalar(1));
  const cv::Mat wide(6, 8, CV_32FC1, cv::Scalar(1));
  const cv::Mat square(4, 4, CV_32FC1, cv::Scalar(1));
  cv::Mat out;
  expect_assertion(
      [&] {
        // A 4 x 3 window into rows of 8 leaves gaps between its rows, which makes it
        // non-continuous although its order is valid.
        zp::transposeND(wide(cv::Rect(0, 0, 4, 3)), {1, 0}, out);
      },
      "inp.isContinuous()");
  expect_assertion(
      [&] {
        zp::transposeND(cv::Mat(3, 4, CV_32FC2), {1, 0}, out);
      },
      "Input array should be single-channel");
  expect_assertion(
      [&] {
        zp::transposeND(cube, {1, 0}, out);
      },
      "Number of dimensions shouldn't change");
  expect_assertion(
      [&] {
        zp::transposeND(cube, {0, 1, 2, 3}, out);
      },
      "Number of dimensions shouldn't change");
  // In turn: a repeated axis, an axis past the last one, and a negative axis.
  for (const std::vector<int>& bad :
       {std::vector<int>{0, 0, 1}, std::vector<int>{0, 1, 3}, std::vector<int>{-1, 1, 2}})
    expect_assertion([&] { zp::transposeND(cube, bad, out); },
                     "New order should be a valid permutation of the old one");
  // An output that already has the right size and type is not reallocated: a strided view
  // stays strided, and the input itself stays the input.
  cv::Mat big(10, 10, CV_32FC1);
  // The transposed 3 x 4 input needs 4 rows of 3, exactly this view's size, so the output check is
  // reached with the gaps still there.
  cv::Mat view = big(cv::Rect(0, 0, 3, 4));  // 4 x 3 inside rows of 10
  expect_assertion(
      [&] {
        zp::transposeND(cv::Mat(3, 4, CV_32FC1, cv::Scalar(2)), {1, 0}, view);
      },
      "out.isContinuous()");
  // A square matrix keeps its size when transposed, so the shared buffer is kept as output;
  // another shape would get a new buffer and never reach this check.
  cv::Mat same = square;
  expect_assertion([&] { zp::transposeND(same, {1, 0}, same); }, "inp.data != out.data");
}

TEST(TransposeND, EveryPermutationMovesEveryElement) {
  const int sizes[3] = {2, 3, 4};
  cv::Mat in(3, sizes, CV_64FC1);
  // The value spells out its own position, for example 123 at (1, 2, 3), so a misplaced element
  // cannot match by chance.
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 3; ++b)
      for (int c = 0; c < 4; ++c)
        in.at<double>(a, b, c) = 100 * a + 10 * b + c;
  // next_permutation must start from the sorted order to visit all six; it returns false once it
  // wraps round.
  std::vector<int> order = {0, 1, 2};
  do {
    cv::Mat out;
    zp::transposeND(in, order, out);
    ASSERT_EQ(out.dims, 3);
    ASSERT_EQ(out.type(), CV_64FC1);
    for (int k = 0; k < 3; ++k)
      ASSERT_EQ(out.size[k], sizes[order[static_cast<std::size_t>(k)]]);
    int i[3];
    for (i[0] = 0; i[0] < out.size[0]; ++i[0])
      for (i[1] = 0; i[1] < out.size[1]; ++i[1])
        for (i[2] = 0; i[2] < out.size[2]; ++i[2]) {
          // Output axis k runs along input axis order[k]. With order {2, 0, 1}, output (3, 1, 2)
          // fills src[2] = 3, src[0] = 1 and src[1] = 2, so it must equal the input at (1, 2, 3),
          // which is 123.
          int src[3];
          for (int k = 0; k < 3; ++k)
            src[order[static_cast<std::size_t>(k)]] = i[k];
          ASSERT_EQ(out.at<double>(i), in.at<double>(src))
              << "order " << order[0] << order[1] << order[2];
        }
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(TransposeND, FourDimensionalBytes) {
  // The descriptor layer's layout (N x H x W x C) into channels-first (N x C x H x W).
  const int sizes[4] = {1, 3, 5, 7};
  cv::Mat in(4, sizes, CV_8UC1);
  // The 105 bytes are all different: 7 is odd, so n * 7 + 1 does not repeat modulo 256 within 256
  // steps.
  for (std::size_t n = 0; n < in.total(); ++n)
    in.data[n] = static_cast<std::uint8_t>(n * 7 + 1);
  cv::Mat out;
  zp::transposeND(in, {0, 3, 1, 2}, out);
  ASSERT_EQ(out.size[1], 7);
  for (int c = 0; c < 7; ++c)
    for (int h = 0; h < 3; ++h)
      for (int w = 0; w < 5; ++w) {
        // Channels move from the last axis to the second, so output (0, c, h, w) is read from
        // input (0, h, w, c).
        const int o[4] = {0, c, h, w}, s[4] = {0, h, w, c};
        ASSERT_EQ(out.at<std::uint8_t>(o), in.at<std::uint8_t>(s));
      }
}

// ---------------------------------------------------------------------------------------------
// intersectionLines

TEST(IntersectionLines, CrossingAndParallelLines) {
  struct Case {
    cv::Point2f p1, p2, p3, p4, expected;
  };
  // In the third case the second line is y = 2x + 5, which meets y = 5 at x = 0. In the last the
  // directions (1, 0) and (1, 0.00009) give a determinant of 0.00009, under the limit, so p2 comes
  // back instead of a far-off crossing.
  const Case cases[] = {
      {{0, 0}, {2, 2}, {0, 2}, {2, 0}, {1, 1}},         // diagonals of a square
      {{0, 0}, {4, 0}, {1, -1}, {1, 3}, {1, 0}},        // axis and a vertical line
      {{-3, 5}, {7, 5}, {2, 9}, {4, 13}, {0, 5}},       // crossing outside both segments
      {{0, 0}, {1, 1}, {0, 1}, {1, 2}, {1, 1}},         // parallel: p2
      {{5, 5}, {6, 6}, {0, 0}, {2, 2}, {6, 6}},         // the same line: p2
      {{0, 0}, {1, 0}, {0, 1}, {1, 1.00009f}, {1, 0}},  // |d| < 1e-4: p2
  };
  for (const Case& c : cases) {
    const cv::Point2f r = zp::intersectionLines(c.p1, c.p2, c.p3, c.p4);
    EXPECT_NEAR(r.x, c.expected.x, 1e-5) << c.p1 << c.p2 << c.p3 << c.p4;
    EXPECT_NEAR(r.y, c.expected.y, 1e-5) << c.p1 << c.p2 << c.p3 << c.p4;
  }
}

// ---------------------------------------------------------------------------------------------
// Packed matrices

bool same_matrix(const cv::Mat& a, const cv::Mat& b) {
  // Rows are compared one at a time because either matrix may have gaps between them. Comparing
  // bytes lets a NaN match itself, which a comparison of values would not.
  if (a.rows != b.rows || a.cols != b.cols || a.type() != b.type()) return false;
  for (int r = 0; r < a.rows; ++r)
    if (std::memcmp(a.ptr(r), b.ptr(r), a.cols * a.elemSize()) != 0) return false;
  return true;
}

TEST(PackedMatrix, RoundTripKeepsSizeTypeAndBytes) {
  cv::RNG rng(5);
  cv::Mat descriptors(320, 256, CV_32FC1), bytes(40, 70, CV_8UC1), triples(3, 5, CV_64FC3);
  rng.fill(descriptors, cv::RNG::NORMAL, 0, 1);
  rng.fill(bytes, cv::RNG::UNIFORM, 0, 256);
  rng.fill(triples, cv::RNG::UNIFORM, -1e300, 1e300);
  descriptors.at<float>(3, 4) = std::numeric_limits<float>::quiet_NaN();  // bytes, not values
  const cv::Mat cases[] = {descriptors, bytes(cv::Rect(5, 3, 31, 17)) /* strided rows */, triples,
                           cv::Mat(1, 1, CV_16SC1, cv::Scalar(-7)),
                           cv::Mat(1, 4096, CV_32FC1, cv::Scalar(0.015625))};
  for (const cv::Mat& m : cases) {
    const std::vector<std::uint8_t> packed = zp::pack_matrix(m);
    // Trailer: rows, columns, type code as int32 in machine order.
    ASSERT_GT(packed.size(), 12u);
    std::int32_t trailer[3];
    // Copied rather than read through an int32 pointer, since the trailer follows a stream of
    // arbitrary length and may be unaligned.
    std::memcpy(trailer, packed.data() + packed.size() - 12, 12);
    EXPECT_EQ(trailer[0], m.rows);
    EXPECT_EQ(trailer[1], m.cols);
    EXPECT_EQ(trailer[2], m.type());
    // The stream is plain zlib, readable without our reader; level 0 stores, so it is barely
    // larger than the data.
    const std::size_t raw = m.total() * m.elemSize();
    // The spare byte lets a stream that is one byte too long inflate fully and show up as a wrong
    // size below.
    std::vector<std::uint8_t> inflated(raw + 1);
    uLongf inflated_size = static_cast<uLongf>(inflated.size());
    ASSERT_EQ(uncompress(inflated.data(), &inflated_size, packed.data(),
                         static_cast<uLong>(packed.size() - 12)),
              Z_OK);
    EXPECT_EQ(inflated_size, raw);
    // The allowance is 12 bytes of trailer, 6 for the zlib header and checksum, and 5 per stored
    // block, counting blocks of 16000 bytes. For the 320 x 256 floats, 327680 bytes give 21 blocks
    // and a limit of 327680 + 12 + 6 + 105 = 327803.
    EXPECT_LE(packed.size(), raw + 12 + 6 + 5 * (raw / 16000 + 1));

    cv::Mat back;
    std::string error;
    ASSERT_TRUE(zp::unpack_matrix(packed, back, error)) << error;
    EXPECT_TRUE(same_matrix(back, m)) << m.size() << " type " << m.type();
  }
  // An empty matrix packs to no bytes at all, not to a trailer with zero sizes.
  EXPECT_TRUE(zp::pack_matrix(cv::Mat()).empty());
}

// Swaps the last 12 bytes for a chosen rows, columns and type while leaving the zlib stream
// intact. The argument is taken by value, so the caller's pack is unchanged; it must hold at least
// 12 bytes.
std::vector<std::uint8_t> with_trailer(std::vector<std::uint8_t> packed, std::int32_t rows,
                                       std::int32_t cols, std::int32_t type) {
  const std::int32_t t[3] = {rows, cols, type};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(t);
  packed.resize(packed.size() - 12);
  packed.insert(packed.end(), bytes, bytes + 12);
  return packed;
}

TEST(PackedMatrix, ReaderRefusesInconsistentInput) {
  // 4 * 8 floats are 128 bytes, the number that the size mismatch messages below quote.
  cv::Mat m(4, 8, CV_32FC1);
  cv::randu(m, 0, 1);
  const std::vector<std::uint8_t> good = zp::pack_matrix(m);
  const std::size_t stream = good.size() - 12;
  // Keeps the trailer valid so that the refusal has to come from the stream. Dropping 4 bytes
  // removes just the checksum at its end: the data is all there, yet the stream is incomplete.
  auto cut_stream = [&](std::size_t keep) {  // stream truncated, trailer kept
    std::vector<std::uint8_t> v(good.begin(), good.begin() + static_cast<long>(keep));
    v.insert(v.end(), good.end() - 12, good.end());
    return v;
  };
  auto extra_bytes = [&] {
    std::vector<std::uint8_t> v(good.begin(), good.begin() + static_cast<long>(stream));
    v.push_back(0);
    v.push_back(0);
    v.insert(v.end(), good.end() - 12, good.end());
    return v;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* message_part;
  };
  // Five rows would need 160 bytes and the wider type 256, both more than the 128 stored; three
  // rows need 96, so the stream holds too much. Type codes end at 511 * 8 + 7 = 4095. The gigantic
  // case asks for 2^30 * 2^30 * 2^12 = 2^72 bytes, beyond a 64-bit count.
  const Case cases[] = {
      {"empty", {}, "too short"},
      {"trailer only", std::vector<std::uint8_t>(good.end() - 12, good.end()), "too short"},
      {"stream cut short", cut_stream(stream - 10), "truncated"},
      {"stream without checksum", cut_stream(stream - 4), "truncated"},
      {"bytes after the stream", extra_bytes(), "between the zlib stream and its trailer"},
      {"one row more", with_trailer(good, 5, 8, CV_32FC1), "inflates to 128 bytes"},
      {"one row less", with_trailer(good, 3, 8, CV_32FC1), "more than"},
      {"wider type", with_trailer(good, 4, 8, CV_64FC1), "inflates to 128 bytes"},
      {"zero rows", with_trailer(good, 0, 8, CV_32FC1), "invalid size"},
      {"negative columns", with_trailer(good, 4, -8, CV_32FC1), "invalid size"},
      {"negative type", with_trailer(good, 4, 8, -1), "invalid type"},
      {"type beyond 512 channels", with_trailer(good, 4, 8, 4096), "invalid type"},
      {"gigantic size", with_trailer(good, 1 << 30, 1 << 30, CV_64FC(512)), "can hold"},
  };
  for (const Case& c : cases) {
    // The value 42 is a marker: a reader that allocated or filled the output before finishing its
    // checks would destroy it.
    cv::Mat out(1, 1, CV_8UC1, cv::Scalar(42));
    std::string error;
    EXPECT_FALSE(zp::unpack_matrix(c.bytes, out, error)) << c.what;
    EXPECT_NE(error.find(c.message_part), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(out.at<std::uint8_t>(0), 42) << c.what;  // untouched
  }
  std::string error;
  cv::Mat out;
  EXPECT_FALSE(zp::unpack_matrix(nullptr, 100, out, error));
}

TEST(PackedMatrix, TruncationsAreRefusedAndFlippedBytesNeverGiveAnotherMatrix) {
  cv::Mat m(3, 5, CV_32FC1);
  cv::randu(m, -1, 1);
  const std::vector<std::uint8_t> good = zp::pack_matrix(m);
  const std::size_t stream = good.size() - 12;
  cv::Mat out;
  std::string error;
  // The full length is left out, as that one is valid. A cut inside the trailer shifts the last 12
  // bytes, so stream bytes are then read as sizes.
  for (std::size_t keep = 0; keep < good.size(); ++keep) {
    const std::vector<std::uint8_t> prefix(good.begin(), good.begin() + static_cast<long>(keep));
    EXPECT_FALSE(zp::unpack_matrix(prefix, out, error)) << keep;
  }
  // Trailer bytes are not flipped: changing the type code 5 (CV_32F) to 4 (CV_32S) describes the
  // same number of bytes, so the reader could rightly accept a different matrix.
  for (std::size_t i = 0; i < stream; ++i)
    for (const std::uint8_t flip : {0x01, 0x80, 0xff}) {
      // Refused, or (a flipped bit that deflate ignores, such as block header padding) the
      // very same matrix: never a different one.
      std::vector<std::uint8_t> bad = good;
      bad[i] ^= flip;
      if (zp::unpack_matrix(bad, out, error)) {
        EXPECT_TRUE(same_matrix(out, m)) << "byte " << i << " ^ " << int(flip);
      }
    }
}

// ---------------------------------------------------------------------------------------------
// Decoding a frame's network output

/// Network output with known content: sharp Gaussian score peaks (sigma 0.8 network px) at chosen
/// image pixels, a random descriptor grid and a global descriptor.
class DecodeNetwork : public ::testing::Test {
 protected:
  struct Peak {
    cv::Point pixel;
    float height;
  };
  // Draws the peaks into a row-major 320 x 200 map. Where two overlap the larger value wins, so
  // they do not add up and shift each other's maximum.
  static std::vector<float> score_layer(const std::vector<Peak>& peaks) {
    std::vector<float> s(static_cast<std::size_t>(zp::kNetworkWidth) * zp::kNetworkHeight, 0.f);
    for (const Peak& p : peaks) {
      // Image pixel x is network coordinate (x + 0.5) / 2 - 0.5.
      const double cx = (p.pixel.x + 0.5) / 2 - 0.5, cy = (p.pixel.y + 0.5) / 2 - 0.5;
      for (int r = 0; r < zp::kNetworkHeight; ++r)
        for (int c = 0; c < zp::kNetworkWidth; ++c) {
          const double d2 = (c - cx) * (c - cx) + (r - cy) * (r - cy);
          float& v = s[static_cast<std::size_t>(r * zp::kNetworkWidth + c)];
          v = std::max(v, static_cast<float>(p.height * std::exp(-d2 / (2 * 0.8 * 0.8))));
        }
    }
    return s;
  }
  void SetUp() override {
    // Heights are listed in decreasing order, so the index of a peak is also the index of its
    // keypoint in the decoded result. The weakest is still well above the 0.01 threshold.
    peaks_ = {{{100, 60}, 0.9f}, {{400, 300}, 0.5f}, {{600, 20}, 0.2f}, {{7, 390}, 0.05f}};
    descriptor_layer_.resize(static_cast<std::size_t>(25 * 40 * 256));
    // cv::Mat(vector) wraps the vector's memory without copying, so randn fills the member itself.
    cv::randn(cv::Mat(descriptor_layer_), 0.0, 1.0);
    global_layer_.resize(4096);
    // With 4096 values of deviation 0.015 the vector's length is about 64 * 0.015 = 0.96, close to
    // a unit vector.
    cv::randn(cv::Mat(global_layer_), 0.0, 0.015);
    disparity_.create(kImage, CV_32FC1);
    for (int y = 0; y < kImage.height; ++y)
      for (int x = 0; x < kImage.width; ++x)
        disparity_.at<float>(y, x) = static_cast<float>(x + 1000 * y);
  }
  // Builds a new message on each call from the current members, so a test that changes peaks_
  // first gets output to match.
  std::shared_ptr<dai::NNData> network_output() const {
    auto nn = std::make_shared<dai::NNData>();
    nn->setLayer(zp::kScoreLayerName, score_layer(peaks_));
    nn->setLayer(zp::kDescriptorLayerName, descriptor_layer_);
    nn->setLayer(zp::kGlobalLayerName, global_layer_);
    return nn;
  }
  /// Unit descriptor at an image pixel, bilinear in double over the grid as read back (FP16).
  static std::vector<double> expected_descriptor(const std::vector<float>& grid, cv::Point p) {
    // Maps pixel centres to cell centres, 16 px per cell. Pixel (100, 60) gives u = 5.78125 and v
    // = 3.28125; for (7, 390) u would be -0.03125 and is clamped to 0, which has the effect of a
    // replicated border.
    const double u = std::clamp((p.x - 319.5) / 16 + 19.5, 0.0, 39.0);
    const double v = std::clamp((p.y - 199.5) / 16 + 12.0, 0.0, 24.0);
    const int c0 = static_cast<int>(std::floor(u)), r0 = static_cast<int>(std::floor(v));
    // At the last column or row the neighbour is the cell itself, so both weights fall on the same
    // value and no index leaves the grid.
    const int c1 = std::min(c0 + 1, 39), r1 = std::min(r0 + 1, 24);
    const double fu = u - c0, fv = v - r0;
    std::vector<double> d(256);
    double n = 0;
    for (int k = 0; k < 256; ++k) {
      auto at = [&](int r, int c) {
        // Cells are stored row by row, 40 to a row, with the 256 channels of a cell next to each
        // other.
        return grid[static_cast<std::size_t>((r * 40 + c) * 256 + k)];
      };
      d[static_cast<std::size_t>(k)] = (1 - fv) * ((1 - fu) * at(r0, c0) + fu * at(r0, c1)) +
                                       fv * ((1 - fu) * at(r1, c0) + fu * at(r1, c1));
      n += d[static_cast<std::size_t>(k)] * d[static_cast<std::size_t>(k)];
    }
    for (double& x : d)
      x /= std::sqrt(n);
    return d;
  }

  std::vector<Peak> peaks_;
  std::vector<float> descriptor_layer_, global_layer_;
  cv::Mat disparity_;
};

TEST_F(DecodeNetwork, KnownMaximaBecomeKeypointsWithDisparitiesAndDescriptors) {
  const auto nn = network_output();
  zorvex_vio::FeatureData f;
  rtabmap_msgs::msg::RGBDImage bundle;
  std::string error;
  ASSERT_TRUE(zp::decode_network_features(nn, disparity_, kImage, f, bundle, error)) << error;

  ASSERT_EQ(f.points.size(), peaks_.size());
  ASSERT_EQ(f.disparities.size(), peaks_.size());
  ASSERT_EQ(bundle.key_points.size(), peaks_.size());
  ASSERT_EQ(f.descriptors.size(), cv::Size(256, static_cast<int>(peaks_.size())));
  ASSERT_EQ(f.descriptors.type(), CV_32FC1);
  EXPECT_TRUE(f.ids.empty());
  // Reading the layer back includes its rounding to half precision. Starting from the original
  // floats would add that rounding to the difference and could exceed the 1e-5 tolerance.
  const std::vector<float> grid = nn->getLayerFp16(zp::kDescriptorLayerName);
  std::vector<float> scores = nn->getLayerFp16(zp::kScoreLayerName);
  cv::Mat upsampled;
  // Repeats the cubic enlargement to image size, so that the response can be compared exactly with
  // the upsampled map and not with the peak's nominal height.
  cv::resize(cv::Mat(200, 320, CV_32FC1, scores.data()), upsampled, kImage, 0, 0, cv::INTER_CUBIC);
  for (std::size_t j = 0; j < peaks_.size(); ++j) {  // strongest first
    const cv::Point p = peaks_[j].pixel;
    // Keypoints must land on the exact pixel, although the network map has half the resolution.
    EXPECT_EQ(f.points[j], cv::Point2f(p)) << j;
    EXPECT_EQ(f.disparities[j], disparity_.at<float>(p)) << j;
    const auto& k = bundle.key_points[j];
    EXPECT_EQ(k.pt.x, static_cast<float>(p.x));
    EXPECT_EQ(k.pt.y, static_cast<float>(p.y));
    EXPECT_EQ(k.size, 8.0f);
    EXPECT_EQ(k.angle, 0.0f);
    EXPECT_EQ(k.response, upsampled.at<float>(p)) << j;  // the score map at the keypoint
    EXPECT_EQ(k.octave, 0);
    EXPECT_EQ(k.class_id, 0);
    const std::vector<double> e = expected_descriptor(grid, p);
    for (int c = 0; c < 256; ++c)
      ASSERT_NEAR(f.descriptors.at<float>(static_cast<int>(j), c), e[static_cast<std::size_t>(c)],
                  1e-5)
          << "keypoint " << j << " channel " << c;
  }
  // The bundle's packs hold exactly the estimator's descriptors and the global layer.
  cv::Mat descriptors, global;
  ASSERT_TRUE(zp::unpack_matrix(bundle.descriptors, descriptors, error)) << error;
  EXPECT_TRUE(same_matrix(descriptors, f.descriptors));
  EXPECT_EQ(bundle.global_descriptor.type, 1);
  EXPECT_TRUE(bundle.global_descriptor.info.empty());
  ASSERT_TRUE(zp::unpack_matrix(bundle.global_descriptor.data, global, error)) << error;
  // A matrix made from a vector is a 4096 x 1 column; the transpose turns it into the single row
  // that the pack holds.
  EXPECT_TRUE(same_matrix(global, cv::Mat(nn->getLayerFp16(zp::kGlobalLayerName)).t()));
}

TEST_F(DecodeNetwork, KeypointOutsideTheDisparityMapOrWithoutDepthGetsZero) {
  // The clone keeps the fixture's map intact. Of the four peaks just (100, 60) lies inside 300 x
  // 200, and it gets the infinite value; the other three are out of range in x, y or both.
  cv::Mat small = disparity_(cv::Rect(0, 0, 300, 200)).clone();
  small.at<float>(60, 100) = std::numeric_limits<float>::infinity();  // depth 0 divided
  zorvex_vio::FeatureData f;
  rtabmap_msgs::msg::RGBDImage bundle;
  std::string error;
  ASSERT_TRUE(zp::decode_network_features(network_output(), small, kImage, f, bundle, error));
  ASSERT_EQ(f.points.size(), 4u);
  EXPECT_EQ(f.disparities[0], 0.0f);
  EXPECT_EQ(f.disparities[1], 0.0f);  // (400, 300)
  EXPECT_EQ(f.disparities[2], 0.0f);  // (600, 20)
  EXPECT_EQ(f.disparities[3], 0.0f);  // (7, 390)
  // A missing disparity map is accepted as well, and since f is reused here, its earlier contents
  // must be replaced.
  ASSERT_TRUE(zp::decode_network_features(network_output(), cv::Mat(), kImage, f, bundle, error));
  EXPECT_EQ(f.disparities, std::vector<float>(4, 0.0f));
}

TEST_F(DecodeNetwork, NoKeypointStillCarriesTheGlobalDescriptor) {
  peaks_.clear();
  zorvex_vio::FeatureData f;
  // The outputs start with stale contents, because a frame without keypoints has to clear them and
  // not merely leave them alone.
  f.points = {{1, 1}};
  f.disparities = {1};
  f.descriptors = cv::Mat::ones(1, 256, CV_32FC1);
  rtabmap_msgs::msg::RGBDImage bundle;
  bundle.key_points.resize(3);
  bundle.descriptors = {1, 2, 3};
  std::string error;
  ASSERT_TRUE(zp::decode_network_features(network_output(), disparity_, kImage, f, bundle, error));
  EXPECT_TRUE(f.points.empty());
  EXPECT_TRUE(f.disparities.empty());
  EXPECT_TRUE(f.descriptors.empty());
  EXPECT_TRUE(bundle.key_points.empty());
  EXPECT_TRUE(bundle.descriptors.empty());
  EXPECT_EQ(bundle.global_descriptor.type, 1);
  cv::Mat global;
  ASSERT_TRUE(zp::unpack_matrix(bundle.global_descriptor.data, global, error)) << error;
  // cv::Size is width first, so this is one row of 4096.
  EXPECT_EQ(global.size(), cv::Size(4096, 1));
}

TEST_F(DecodeNetwork, NonFiniteNetworkValuesNeitherWinNorPoison) {
  std::vector<float> scores = score_layer(peaks_);
  // Both spots are at least 50 network pixels from the nearest peak, so discarding them must not
  // cost a real keypoint. The infinity would otherwise rank as the strongest score.
  scores[static_cast<std::size_t>(100 * 320 + 100)] = std::numeric_limits<float>::quiet_NaN();
  scores[static_cast<std::size_t>(150 * 320 + 250)] = std::numeric_limits<float>::infinity();
  std::vector<float> grid = descriptor_layer_;
  // A cell has 256 channels, so a step of 97 puts two or three infinities in each one, and no
  // keypoint can avoid them.
  for (std::size_t i = 0; i < grid.size(); i += 97)
    grid[i] = std::numeric_limits<float>::infinity();
  auto nn = network_output();
  nn->setLayer(zp::kScoreLayerName, scores);
  nn->setLayer(zp::kDescriptorLayerName, grid);
  zorvex_vio::FeatureData f;
  rtabmap_msgs::msg::RGBDImage bundle;
  std::string error;
  ASSERT_TRUE(zp::decode_network_features(nn, disparity_, kImage, f, bundle, error)) << error;
  ASSERT_EQ(f.points.size(), peaks_.size());
  for (std::size_t j = 0; j < peaks_.size(); ++j)
    EXPECT_EQ(f.points[j], cv::Point2f(peaks_[j].pixel));
  // The infinities have to be dealt with before scaling: dividing an infinity by an infinite
  // length gives NaN.
  EXPECT_TRUE(cv::checkRange(f.descriptors));
  for (const auto& k : bundle.key_points)
    EXPECT_TRUE(std::isfinite(k.response));
}

TEST_F(DecodeNetwork, MalformedOutputIsRefusedAndChangesNothing) {
  const std::size_t scores = 64000, grid = 256000;
  struct Case {
    const char* what;
    // A factory and not a finished message, so each case builds its own when the loop reaches it.
    std::function<std::shared_ptr<dai::ADatatype>()> feat;
    cv::Mat disparity;
    cv::Size image;
    const char* message_part;
  };
  // Returns a factory for output with the named layer left out and the other two at their correct
  // lengths, so the missing layer is what gets reported.
  auto without = [](const char* layer) {
    return [layer]() -> std::shared_ptr<dai::ADatatype> {
      auto nn = std::make_shared<dai::NNData>();
      for (const char* l : {zp::kScoreLayerName, zp::kDescriptorLayerName, zp::kGlobalLayerName})
        if (std::string(l) != layer)
          nn->setLayer(l, std::vector<float>(l == zp::kScoreLayerName        ? 64000
                                             : l == zp::kDescriptorLayerName ? 256000
                                                                             : 4096,
                                             0.5f));
      return nn;
    };
  };
  // Replaces one layer of otherwise good output with n values. The wrong count is then expected in
  // the message: 64000 - 1 = 63999, 64000 + 320 = 64320 and 256000 - 256 = 255744, one cell short.
  auto resized = [this](const char* layer, std::size_t n) {
    return [this, layer, n]() -> std::shared_ptr<dai::ADatatype> {
      auto nn = network_output();
      nn->setLayer(layer, std::vector<float>(n, 0.1f));
      return nn;
    };
  };
  const auto good = [this]() -> std::shared_ptr<dai::ADatatype> { return network_output(); };
  // The good output as the device sends it: tensor descriptions and one data buffer.
  const auto raw_output = [this] {
    const auto nn = network_output();
    auto raw = std::make_shared<dai::RawNNData>();
    raw->tensors = nn->getAllLayers();
    raw->data = nn->getData();
    return raw;
  };
  const Case cases[] = {
      {"no member", [] { return nullptr; }, disparity_, kImage, "no \"feat\""},
      {"tracked features", [] { return std::make_shared<dai::TrackedFeatures>(); }, disparity_,
       kImage, "not network output"},
      {"no score layer", without(zp::kScoreLayerName), disparity_, kImage, zp::kScoreLayerName},
      {"no descriptor layer", without(zp::kDescriptorLayerName), disparity_, kImage,
       zp::kDescriptorLayerName},
      {"no global layer", without(zp::kGlobalLayerName), disparity_, kImage, zp::kGlobalLayerName},
      {"score layer short", resized(zp::kScoreLayerName, scores - 1), disparity_, kImage, "63999"},
      {"score layer long", resized(zp::kScoreLayerName, scores + 320), disparity_, kImage, "64320"},
      {"descriptor layer short", resized(zp::kDescriptorLayerName, grid - 256), disparity_, kImage,
       "255744"},
      {"global layer long", resized(zp::kGlobalLayerName, 4097), disparity_, kImage, "4097"},
      {"scores as bytes",
       [this]() -> std::shared_ptr<dai::ADatatype> {
         auto nn = network_output();
         // The element count is right here, so the refusal must come from the data type.
         nn->setLayer(zp::kScoreLayerName, std::vector<std::uint8_t>(scores, 1));
         return nn;
       },
       disparity_, kImage, "not FP16"},
      // Element counts that overflow once counted in bytes (2^31 x 2^31 x 2 FP16 values), and a
      // layer that starts past the data: device data that must be refused, not thrown on.
      {"score dimensions overflow",
       [raw_output]() -> std::shared_ptr<dai::ADatatype> {
         auto raw = raw_output();
         // 2^31 * 2^31 * 2 is 2^63 elements, and two bytes for each makes 2^64, which wraps to 0
         // in 64 bits and would pass a simple comparison with the buffer size.
         for (auto& t : raw->tensors)
           if (t.name == zp::kScoreLayerName) t.dims = {0x80000000u, 0x80000000u, 2u};
         return std::make_shared<dai::NNData>(raw);
       },
       disparity_, kImage, zp::kScoreLayerName},
      {"global layer past the data",
       [raw_output]() -> std::shared_ptr<dai::ADatatype> {
         auto raw = raw_output();
         // The offset is 16 below 2^32. Adding the layer's 8192 bytes in 32 bits would wrap to
         // 8176, which looks like a position inside the buffer.
         for (auto& t : raw->tensors)
           if (t.name == zp::kGlobalLayerName) t.offset = 0xfffffff0u;
         return std::make_shared<dai::NNData>(raw);
       },
       disparity_, kImage, zp::kGlobalLayerName},
      {"depth instead of disparity", good, cv::Mat(kImage, CV_16UC1, cv::Scalar(0)), kImage,
       "CV_32FC1"},
      {"no image size", good, disparity_, cv::Size(0, 400), "0 x 400"},
      {"absurd image size", good, disparity_, cv::Size(640, 100000), "640 x 100000"},
  };
  for (const Case& c : cases) {
    // The outputs are filled with recognisable values before the call, so a decoder that writes
    // part of its result and then fails is caught by the checks below.
    zorvex_vio::FeatureData f;
    f.points = {{1, 2}};
    f.disparities = {3};
    f.descriptors = cv::Mat::ones(1, 256, CV_32FC1);
    rtabmap_msgs::msg::RGBDImage bundle;
    bundle.key_points.resize(2);
    bundle.descriptors = {9};
    bundle.global_descriptor.type = 7;
    std::string error;
    EXPECT_FALSE(zp::decode_network_features(c.feat(), c.disparity, c.image, f, bundle, error))
        << c.what;
    // The expected part names the layer, count or size at issue, which shows that the case was
    // refused for its own reason and not by an earlier check.
    EXPECT_NE(error.find(c.message_part), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(f.points.size(), 1u) << c.what;
    EXPECT_EQ(f.descriptors.rows, 1) << c.what;
    EXPECT_EQ(bundle.key_points.size(), 2u) << c.what;
    EXPECT_EQ(bundle.descriptors, std::vector<std::uint8_t>{9}) << c.what;
    EXPECT_EQ(bundle.global_descriptor.type, 7) << c.what;
  }
}

}  // namespace
