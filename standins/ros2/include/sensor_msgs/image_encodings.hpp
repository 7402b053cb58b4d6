// Encoding names of sensor_msgs/Image and the helpers that classify them.
#ifndef ZORVEX_STANDIN_SENSOR_MSGS_IMAGE_ENCODINGS_HPP
#define ZORVEX_STANDIN_SENSOR_MSGS_IMAGE_ENCODINGS_HPP

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace sensor_msgs {
namespace image_encodings {
// Holds the encoding names as character arrays and answers questions about an encoding given as a
// string. The classifiers match whole names, or a prefix for Bayer, and are case-sensitive.
// numChannels and bitDepth try the named encodings first and fall back to parseGenericType, which
// reads the numbers out of names such as 16UC3. A name that neither step recognises makes them
// throw std::runtime_error.
const char RGB8[] = "rgb8";
const char RGBA8[] = "rgba8";
const char RGB16[] = "rgb16";
const char RGBA16[] = "rgba16";
const char BGR8[] = "bgr8";
const char BGRA8[] = "bgra8";
const char BGR16[] = "bgr16";
const char BGRA16[] = "bgra16";
const char MONO8[] = "mono8";
const char MONO16[] = "mono16";

const char TYPE_8UC1[] = "8UC1";
const char TYPE_8UC2[] = "8UC2";
const char TYPE_8UC3[] = "8UC3";
const char TYPE_8UC4[] = "8UC4";
const char TYPE_8SC1[] = "8SC1";
const char TYPE_8SC2[] = "8SC2";
const char TYPE_8SC3[] = "8SC3";
const char TYPE_8SC4[] = "8SC4";
const char TYPE_16UC1[] = "16UC1";
const char TYPE_16UC2[] = "16UC2";
const char TYPE_16UC3[] = "16UC3";
const char TYPE_16UC4[] = "16UC4";
const char TYPE_16SC1[] = "16SC1";
const char TYPE_16SC2[] = "16SC2";
const char TYPE_16SC3[] = "16SC3";
const char TYPE_16SC4[] = "16SC4";
const char TYPE_32SC1[] = "32SC1";
const char TYPE_32SC2[] = "32SC2";
const char TYPE_32SC3[] = "32SC3";
const char TYPE_32SC4[] = "32SC4";
const char TYPE_32FC1[] = "32FC1";
const char TYPE_32FC2[] = "32FC2";
const char TYPE_32FC3[] = "32FC3";
const char TYPE_32FC4[] = "32FC4";
const char TYPE_64FC1[] = "64FC1";
const char TYPE_64FC2[] = "64FC2";
const char TYPE_64FC3[] = "64FC3";
const char TYPE_64FC4[] = "64FC4";

const char BAYER_RGGB8[] = "bayer_rggb8";
const char BAYER_BGGR8[] = "bayer_bggr8";
const char BAYER_GBRG8[] = "bayer_gbrg8";
const char BAYER_GRBG8[] = "bayer_grbg8";
const char BAYER_RGGB16[] = "bayer_rggb16";
const char BAYER_BGGR16[] = "bayer_bggr16";
const char BAYER_GBRG16[] = "bayer_gbrg16";
const char BAYER_GRBG16[] = "bayer_grbg16";

const char YUV422[] = "yuv422";
const char YUV422_YUY2[] = "yuv422_yuy2";
const char NV21[] = "nv21";
const char NV24[] = "nv24";

static inline bool isColor(const std::string& e) {
  return e == RGB8 || e == BGR8 || e == RGBA8 || e == BGRA8 || e == RGB16 || e == BGR16 ||
         e == RGBA16 || e == BGRA16;
}
static inline bool isMono(const std::string& e) {
  return e == MONO8 || e == MONO16;
}
// Searching backwards from position 0 can match only at the start, so this is a prefix test that
// does not scan the rest of the string.
static inline bool isBayer(const std::string& e) {
  return e.rfind("bayer_", 0) == 0;
}
static inline bool hasAlpha(const std::string& e) {
  return e == RGBA8 || e == BGRA8 || e == RGBA16 || e == BGRA16;
}

// "<bits><U|S|F>C<channels>" of the generic TYPE_ encodings; false for any other name.
static inline bool parseGenericType(const std::string& e, int& bits, int& channels) {
  // For "16UC3", c is 3, the kind at index 2 is 'U', the text before it gives 16 bits and the text
  // after 'C' gives 3 channels.
  const auto c = e.find('C');
  // At least two characters must precede 'C', a digit and the kind letter, and at least one must
  // follow it. This also keeps the index c - 1 and the substring lengths below in range.
  if (c == std::string::npos || c < 2 || c + 1 >= e.size()) return false;
  const char kind = e[c - 1];
  if (kind != 'U' && kind != 'S' && kind != 'F') return false;
  // atoi gives 0 when no number leads the text, which the final check turns into false. The
  // outputs are written before that check, so callers must ignore them on false.
  bits = std::atoi(e.substr(0, c - 1).c_str());
  channels = std::atoi(e.substr(c + 1).c_str());
  return bits > 0 && channels > 0;
}

static inline int numChannels(const std::string& e) {
  if (e == MONO8 || e == MONO16 || isBayer(e)) return 1;
  if (e == RGB8 || e == BGR8 || e == RGB16 || e == BGR16) return 3;
  if (hasAlpha(e)) return 4;
  if (e == YUV422 || e == YUV422_YUY2) return 2;
  int bits = 0, channels = 0;
  if (parseGenericType(e, bits, channels)) return channels;
  throw std::runtime_error("Unknown encoding " + e);
}

static inline int bitDepth(const std::string& e) {
  if (e == MONO16 || e == RGB16 || e == BGR16 || e == RGBA16 || e == BGRA16) return 16;
  if (e == MONO8 || e == RGB8 || e == BGR8 || e == RGBA8 || e == BGRA8 || e == YUV422 ||
      e == YUV422_YUY2)
    return 8;
  // The last character is enough to tell the Bayer depths apart: "bayer_rggb16" ends in '6' and
  // "bayer_rggb8" in '8'.
  if (isBayer(e)) return e.back() == '6' ? 16 : 8;
  int bits = 0, channels = 0;
  if (parseGenericType(e, bits, channels)) return bits;
  throw std::runtime_error("Unknown encoding " + e);
}

}  // namespace image_encodings
}  // namespace sensor_msgs

#endif  // ZORVEX_STANDIN_SENSOR_MSGS_IMAGE_ENCODINGS_HPP
