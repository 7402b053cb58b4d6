/*
 * Reads a stereo camera, IMU and optional ground-truth recording in the ASL folder layout into
 * memory, and writes one back in the same layout. Reading goes from raw lines to csv rows or a
 * small YAML map, then to checked numbers, then to one reader per sensor. A fault found on the way
 * goes through fail(), which names the file and, where known, the line. Images are not loaded with
 * the data set: it keeps their paths, and read_asl_image() loads one on request. The writer emits
 * text that the parsers here accept, with 17 significant digits so that doubles come back
 * unchanged, and it clears ground truth from an earlier write that would otherwise be read
 * instead.
 */
#include "zorvex_sim/asl_dataset.hpp"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include <Eigen/SVD>
#include <opencv2/imgcodecs.hpp>

#include "file_writing.hpp"

namespace zorvex_sim {

namespace fs = std::filesystem;

namespace {

// A T_BS rotation block may be off by rounding in the file's decimals, not by more.
constexpr double kRotationTolerance = 1e-3;

// The header lines start with '#', so read_csv() skips them. Columns are found by position, not by
// these names, so a change of column order has to be made in the header, the fprintf calls and the
// row readers together.
constexpr const char* kCameraCsvHeader = "#timestamp [ns],filename";
constexpr const char* kImuCsvHeader =
    "#timestamp [ns],w_RS_S_x [rad s^-1],w_RS_S_y [rad s^-1],w_RS_S_z [rad s^-1],"
    "a_RS_S_x [m s^-2],a_RS_S_y [m s^-2],a_RS_S_z [m s^-2]";
// Poses only: the velocity and bias columns a full estimate carries are left out rather than
// filled with values nobody measured (readers take the first eight columns).
constexpr const char* kPoseCsvHeader =
    "#timestamp, p_RS_R_x [m], p_RS_R_y [m], p_RS_R_z [m], q_RS_w [], q_RS_x [], q_RS_y [], "
    "q_RS_z []";
// The position-only counterpart of kPoseCsvHeader: four columns, the least that
// read_groundtruth_rows() accepts without orientation.
constexpr const char* kPositionCsvHeader = "#timestamp [ns],p_RS_R_x [m],p_RS_R_y [m],p_RS_R_z [m]";

// Reader and writer share these two names. Which folder exists decides whether the ground truth
// has orientation, as no file inside is asked for it.
const char* const kPoseFolder = "state_groundtruth_estimate0";
const char* const kPositionFolder = "leica0";

// ---- errors and scalar parsing ----

/// Throws "path:line: what" (or "path: what" for line 0, a fault of the whole file).
[[noreturn]] void fail(const fs::path& path, std::size_t line, const std::string& what) {
  // Lines are counted from 1 everywhere, which leaves 0 free to mean that no single line is at
  // fault.
  throw AslFormatError(path.string() + (line ? ":" + std::to_string(line) : std::string()) + ": " +
                       what);
}

// Only blanks and tabs are removed, since read_lines() has already taken off the line ends. Text
// of nothing but blanks gives an empty string, which callers test for.
std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

/// The whole of `text` as a finite number; `what` names the value in the message.
double parse_number(const std::string& text, const std::string& what, const fs::path& path,
                    std::size_t line) {
  char* end = nullptr;
  // strtod stops at the first character it cannot use, so comparing end with the end of the text
  // refuses trailing junk: for "20Hz" it stops at 'H' and the value is rejected instead of being
  // read as 20.
  const double value = std::strtod(text.c_str(), &end);
  // strtod accepts leading blanks, "nan" and "inf": the first is trimmed away by the callers,
  // the others are refused here with overflow (which gives inf).
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value))
    fail(path, line, what + ": '" + text + "' is not a finite number");
  return value;
}

/// The whole of `text` as a non-negative integer (decimal digits only).
std::int64_t parse_count(const std::string& text, const std::string& what, const fs::path& path,
                         std::size_t line) {
  // Times are parsed as integers and never pass through a double. A nanosecond time of 19 digits
  // is beyond 2^53 (about 9.0e15), where a double can no longer hold each integer, so close times
  // could merge.
  std::int64_t value = 0;
  const char* const last = text.data() + text.size();
  // from_chars accepts neither leading blanks nor '+', and reports a value too large for 64 bits
  // through error. It does accept '-', so the test below refuses that sign itself, "-0" included.
  const auto [end, error] = std::from_chars(text.data(), last, value);
  if (text.empty() || text[0] == '-' || end != last || error != std::errc())
    fail(path, line, what + ": '" + text + "' is not a non-negative integer");
  return value;
}

// ---- text files ----

/// The file's lines without their line ends (LF or CRLF).
std::vector<std::string> read_lines(const fs::path& path) {
  // The error_code overloads return false instead of throwing when the path cannot be examined, so
  // such a case also ends in fail() with this file's message format.
  std::error_code ec;
  if (!fs::exists(path, ec)) fail(path, 0, "file is missing");
  if (!fs::is_regular_file(path, ec)) fail(path, 0, "is not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path, 0, "cannot be opened");
  std::vector<std::string> lines;
  std::string line;
  // A last line without a line end is still delivered, and a final line end adds no empty line.
  // The index in the result plus 1 is therefore the line number in the file, which read_csv() and
  // read_yaml() rely on.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  // Reaching the end of the file sets eof and fail but not bad, so this catches only a real read
  // error, which would otherwise look like a shorter file.
  if (in.bad()) fail(path, 0, "cannot be read");
  return lines;
}

// Called before a sensor's files are opened, so that a missing sensor is reported as a missing
// folder and not as a missing sensor.yaml in it.
void require_folder(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) fail(path, 0, "folder is missing");
}

// The line is stored because skipped blank and '#' lines make a row's index differ from its place
// in the file. A row from read_csv() has at least one field, so fields[0] may be used before the
// count is checked.
struct CsvRow {
  std::size_t line = 0;  ///< 1-based line in the file
  std::vector<std::string> fields;
};

/// The data rows of a csv file: blank lines and '#' lines (the header) skipped, fields trimmed.
std::vector<CsvRow> read_csv(const fs::path& path) {
  const std::vector<std::string> lines = read_lines(path);
  std::vector<CsvRow> rows;
  rows.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = trim(lines[i]);
    // The line is trimmed first, so an indented '#' line is skipped too. A '#' further along a
    // data row is not a comment and stays in its field.
    if (line.empty() || line[0] == '#') continue;
    CsvRow row;
    row.line = i + 1;
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = line.find(',', start);
      // Without a further comma, comma is npos and the count is huge, which substr cuts to the
      // rest of the line. Empty fields are kept: "5,a," gives "5", "a" and "", so a trailing comma
      // counts as a third value.
      row.fields.push_back(trim(line.substr(start, comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Has to run before fields beyond the first are indexed, as row_vector() and the readers do no
// bounds check of their own. Extra columns are allowed for ground truth, where a full estimate
// carries more than the pose.
void require_field_count(const fs::path& path, const CsvRow& row, std::size_t expected,
                         bool extra_allowed) {
  const std::size_t found = row.fields.size();
  if (found == expected || (extra_allowed && found > expected)) return;
  fail(path, row.line,
       std::string("expected ") + (extra_allowed ? "at least " : "") + std::to_string(expected) +
           " comma-separated values, found " + std::to_string(found));
}

/// Parses the row's time and checks that it comes after `previous` (nullptr for the first row).
std::int64_t row_time(const fs::path& path, const CsvRow& row, const std::int64_t* previous) {
  const std::int64_t t = parse_count(row.fields[0], "timestamp", path, row.line);
  // Equal times are refused as well as falling ones, so the times of a sensor are strictly
  // increasing in the result.
  if (previous && t <= *previous)
    fail(path, row.line,
         "time " + std::to_string(t) + " does not increase (previous " + std::to_string(*previous) +
             ")");
  return t;
}

// Takes three neighbouring columns from first on; the row must have at least first + 3 fields. The
// names serve only the error message.
Eigen::Vector3d row_vector(const fs::path& path, const CsvRow& row, std::size_t first,
                           const char* const names[3]) {
  return {parse_number(row.fields[first], names[0], path, row.line),
          parse_number(row.fields[first + 1], names[1], path, row.line),
          parse_number(row.fields[first + 2], names[2], path, row.line)};
}

// ---- the YAML subset of sensor.yaml ----
//
// Top-level `key: value` lines, one level of nested map (`T_BS:` followed by indented
// `key: value` lines), flow lists `[a, b, ...]` that may continue over following lines, and
// `#` comments. Nothing else of YAML is needed by these files, so anything else is refused.

struct YamlEntry {
  std::string text;  ///< scalar or flow list as written, quotes and comment removed
  std::size_t line = 0;
  std::map<std::string, YamlEntry> children;  ///< for a key whose value is a nested map
};
using YamlMap = std::map<std::string, YamlEntry>;

/// `line` without its comment: a '#' at the start or after a blank, outside quotes.
std::string strip_comment(const std::string& line) {
  // Holds the quote character that is open, or 0 outside quotes. Only the same character closes
  // it, so a '"' inside '...' is plain text.
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Requiring a blank before '#' keeps "a#b" whole, while "rate_hz: 20 # Hz" is cut after "20 ".
    // The same test keeps the apostrophe in "don't" from opening a quote, which would hide a later
    // comment.
    const bool after_blank = i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t';
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '#' && after_blank) {
      return line.substr(0, i);
    } else if ((c == '"' || c == '\'') &&
               (after_blank || line[i - 1] == '[' || line[i - 1] == ',')) {
      quote = c;  // a quote opens a quoted scalar only at a scalar's start
    }
  }
  return line;
}

// Works line by line with one piece of state, the top-level key that may still receive children.
// Indented lines go to that key, and the next unindented line closes it.
YamlMap read_yaml(const fs::path& path) {
  const std::vector<std::string> lines = read_lines(path);
  YamlMap top;
  // The pointer stays valid while more keys are added, because inserting into a std::map does not
  // move its existing elements.
  YamlEntry* nested_parent = nullptr;  // the top-level key whose value is a nested map
  std::size_t nested_indent = 0;       // its children's indentation, 0 until the first child
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t line_no = i + 1;
    const std::string text = strip_comment(lines[i]);
    if (trim(text).empty()) continue;
    // Only spaces count as indentation, so a tab among the leading blanks is the first character
    // found here and is refused below. The line is known not to be blank, so the index is valid.
    const std::size_t indent = text.find_first_not_of(' ');
    if (text[indent] == '\t') fail(path, line_no, "tab in indentation");
    const std::string body = trim(text);
    // A key ends at the first ':' followed by a blank or the line end.
    std::size_t colon = body.find(':');
    // Skips colons inside a word: in "a:b: 1" the first is followed by 'b', so the key becomes
    // "a:b" and the value "1". In "T_BS:" the colon ends the line and the value is empty.
    while (colon != std::string::npos && colon + 1 < body.size() && body[colon + 1] != ' ' &&
           body[colon + 1] != '\t')
      colon = body.find(':', colon + 1);
    if (colon == std::string::npos || colon == 0)
      fail(path, line_no, "expected 'key: value', found '" + body + "'");
    const std::string key = trim(body.substr(0, colon));
    std::string value = trim(body.substr(colon + 1));
    if (!value.empty() && value[0] == '[') {
      // A flow list continues over the following lines until its ']'.
      while (value.find(']') == std::string::npos) {
        // This advances the outer loop's own counter, so the lines taken into the list are not
        // parsed again as keys. They also escape the indentation check, while line_no stays at the
        // key for messages.
        if (++i == lines.size()) fail(path, line_no, "key '" + key + "': '[' without ']'");
        value += " " + trim(strip_comment(lines[i]));
      }
      // The first ']' has to be the last character, which refuses trailing text and also nested
      // lists such as "[[1], 2]".
      if (value.find(']') != value.size() - 1)
        fail(path, line_no, "key '" + key + "': unexpected text after ']'");
    } else if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
               value.back() == value[0]) {
      // Only a matching pair around the whole value is removed. Escape sequences inside the quotes
      // are not interpreted.
      value = value.substr(1, value.size() - 2);
    }
    // The value is copied, not moved, as the test for a nested map after the insertion still needs
    // it.
    YamlEntry entry{value, line_no, {}};
    YamlMap* parent = &top;
    if (indent == 0) {
      nested_parent = nullptr;
    } else {
      if (!nested_parent) fail(path, line_no, "indented line outside a nested map");
      // The first child sets the indentation for its siblings. An indent here is at least 1, so 0
      // can stand for "not yet known".
      if (nested_indent == 0) nested_indent = indent;
      if (indent != nested_indent)
        fail(path, line_no, "indentation differs from the lines above (deeper nesting?)");
      parent = &nested_parent->children;
    }
    const auto [it, inserted] = parent->emplace(key, std::move(entry));
    // Insertion keeps the first value on a duplicate, so without this check a repeated key would
    // be silently ignored. A child may share its name with a top-level key, as they live in
    // different maps.
    if (!inserted) fail(path, line_no, "key '" + key + "' appears twice");
    // A top-level key without a value may be the start of a nested map. If no indented line
    // follows, it stays an entry with empty text and no children, and the typed readers reject
    // that where they need a value.
    if (indent == 0 && value.empty()) {
      nested_parent = &it->second;
      nested_indent = 0;
    }
  }
  return top;
}

// The result refers into the map, so it may be used only as long as the map lives. A missing key
// has no line, hence the 0 in the message.
const YamlEntry& yaml_key(const YamlMap& map, const std::string& key, const fs::path& path) {
  const auto it = map.find(key);
  if (it == map.end()) fail(path, 0, "missing key '" + key + "'");
  return it->second;
}

double yaml_number(const YamlEntry& entry, const std::string& key, const fs::path& path) {
  return parse_number(entry.text, "key '" + key + "'", path, entry.line);
}

std::vector<std::string> yaml_list_items(const YamlEntry& entry, const std::string& key,
                                         const fs::path& path) {
  const std::string& text = entry.text;
  // The size test comes first because a single "[" would match neither end properly and the text
  // between the brackets would have a negative length.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']')
    fail(path, entry.line, "key '" + key + "': expected a list [a, b, ...]");
  std::vector<std::string> items;
  const std::string inner = trim(text.substr(1, text.size() - 2));
  // "[]" and "[ ]" give no items, which is not an error here; callers compare the count with what
  // they need.
  if (inner.empty()) return items;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = inner.find(',', start);
    const std::string item = trim(inner.substr(start, comma - start));
    // Only the item after the last comma may be empty: "[1, 2,]" gives 1 and 2, while "[1,,2]"
    // fails below at its second item.
    if (comma == std::string::npos) {
      if (!item.empty()) items.push_back(item);  // YAML allows a comma before ']'
      break;
    }
    if (item.empty()) fail(path, entry.line, "key '" + key + "': empty list item");
    items.push_back(item);
    start = comma + 1;
  }
  return items;
}

// The count is checked before the numbers are parsed, so a list of the wrong length is reported as
// such even if one of its items is not a number.
std::vector<double> yaml_numbers(const YamlEntry& entry, const std::string& key,
                                 std::size_t expected, const fs::path& path) {
  const std::vector<std::string> items = yaml_list_items(entry, key, path);
  if (items.size() != expected)
    fail(path, entry.line,
         "key '" + key + "': expected " + std::to_string(expected) + " values, found " +
             std::to_string(items.size()));
  std::vector<double> values;
  for (const std::string& item : items)
    values.push_back(parse_number(item, "key '" + key + "'", path, entry.line));
  return values;
}

double yaml_positive(const YamlMap& map, const std::string& key, const fs::path& path) {
  const YamlEntry& entry = yaml_key(map, key, path);
  const double value = yaml_number(entry, key, path);
  // parse_number() has already refused nan and infinity, so after this test the value is finite
  // and above zero.
  if (value <= 0.0) fail(path, entry.line, "key '" + key + "' must be positive");
  return value;
}

/// An optional noise density: 0 when absent, never negative.
double yaml_optional_density(const YamlMap& map, const std::string& key, const fs::path& path) {
  const auto it = map.find(key);
  // Only absence gives 0. A key that is present but empty or malformed still fails in
  // yaml_number().
  if (it == map.end()) return 0.0;
  const double value = yaml_number(it->second, key, path);
  if (value < 0.0) fail(path, it->second.line, "key '" + key + "' must not be negative");
  return value;
}

/// T_BS: a 4 x 4 row-major map {cols, rows, data} whose rotation block is a rotation up to
/// kRotationTolerance; returned with the nearest exact rotation.
Eigen::Isometry3d yaml_transform(const YamlMap& map, const fs::path& path) {
  const YamlEntry& entry = yaml_key(map, "T_BS", path);
  if (entry.children.empty())
    fail(path, entry.line, "key 'T_BS' must be a map with cols, rows and data");
  // The sizes are checked although only 4 x 4 is accepted, so that a differently shaped matrix is
  // refused by name before its data is read. They are parsed as integers, so "4.0" is refused too.
  for (const char* dimension : {"cols", "rows"}) {
    const auto it = entry.children.find(dimension);
    if (it == entry.children.end())
      fail(path, entry.line, std::string("key 'T_BS' has no '") + dimension + "'");
    if (parse_count(it->second.text, std::string("T_BS ") + dimension, path, it->second.line) != 4)
      fail(path, it->second.line, std::string("T_BS ") + dimension + " must be 4");
  }
  const auto data_it = entry.children.find("data");
  if (data_it == entry.children.end()) fail(path, entry.line, "key 'T_BS' has no 'data'");
  const YamlEntry& data = data_it->second;
  const std::vector<double> values = yaml_numbers(data, "T_BS data", 16, path);
  // Eigen stores matrices by column unless told otherwise, so the map must say RowMajor; without
  // it T would be the transpose and the translation would land in the last row. The assignment
  // copies, so T does not depend on values.
  const Eigen::Matrix4d T =
      Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(values.data());
  if ((T.row(3) - Eigen::RowVector4d(0, 0, 0, 1)).cwiseAbs().maxCoeff() > 1e-9)
    fail(path, data.line, "T_BS last row must be 0, 0, 0, 1");
  const Eigen::Matrix3d R = T.topLeftCorner<3, 3>();
  // R^T R is the identity for a rotation, and a scale error shows up about doubled. Scaled by
  // 1.0004 the diagonal is about 1.0008, an error of 0.0008 that passes; scaled by 1.001 it is
  // 1.002001 and is refused.
  const double orthonormality_error =
      (R.transpose() * R - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff();
  if (orthonormality_error > kRotationTolerance || R.determinant() <= 0.0) {
    char numbers[80];
    std::snprintf(numbers, sizeof numbers, "largest |R^T R - I| entry %.3g, det %.3g",
                  orthonormality_error, R.determinant());
    fail(path, data.line,
         std::string("T_BS's upper-left 3x3 block is not a rotation (") + numbers + ")");
  }
  // The file's rounding leaves R slightly off; U V^T is the nearest rotation.
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(R, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Isometry3d T_BS = Eigen::Isometry3d::Identity();
  // Dropping the singular values removes scale and shear. As det R is positive here and singular
  // values are not negative, U V^T has determinant +1, so no sign correction is needed; that rests
  // on the check above.
  T_BS.linear() = svd.matrixU() * svd.matrixV().transpose();
  T_BS.translation() = T.topRightCorner<3, 1>();
  return T_BS;
}

// ---- reading the sensors ----

AslCameraCalibration read_camera_calibration(const fs::path& path) {
  const YamlMap yaml = read_yaml(path);
  AslCameraCalibration calibration;
  calibration.T_BS = yaml_transform(yaml, path);
  calibration.rate_hz = yaml_positive(yaml, "rate_hz", path);

  const YamlEntry& resolution = yaml_key(yaml, "resolution", path);
  const std::vector<std::string> size = yaml_list_items(resolution, "resolution", path);
  if (size.size() != 2) fail(path, resolution.line, "key 'resolution': expected [width, height]");
  const std::int64_t width = parse_count(size[0], "resolution width", path, resolution.line);
  const std::int64_t height = parse_count(size[1], "resolution height", path, resolution.line);
  // The range is tested on the 64-bit values, before the casts to int below, so a huge number in
  // the file cannot wrap to a plausible size.
  if (width <= 0 || height <= 0 || width > 1000000 || height > 1000000)
    fail(path, resolution.line, "key 'resolution': width and height must be in 1..1000000");
  calibration.width = static_cast<int>(width);
  calibration.height = static_cast<int>(height);

  const YamlEntry& model = yaml_key(yaml, "camera_model", path);
  if (model.text != "pinhole")
    fail(path, model.line, "camera_model '" + model.text + "' is not supported (only 'pinhole')");
  const YamlEntry& intrinsics = yaml_key(yaml, "intrinsics", path);
  const std::vector<double> k = yaml_numbers(intrinsics, "intrinsics", 4, path);
  // Only the focal lengths are restricted. The principal point cu, cv may be any finite number,
  // also one outside the image.
  if (k[0] <= 0.0 || k[1] <= 0.0)
    fail(path, intrinsics.line, "key 'intrinsics': focal lengths fu, fv must be positive");
  calibration.fu = k[0];
  calibration.fv = k[1];
  calibration.cu = k[2];
  calibration.cv = k[3];

  const YamlEntry& distortion_model = yaml_key(yaml, "distortion_model", path);
  if (distortion_model.text != "radial-tangential" && distortion_model.text != "equidistant")
    fail(path, distortion_model.line,
         "distortion_model '" + distortion_model.text +
             "' is not supported (only 'radial-tangential' or 'equidistant')");
  calibration.distortion_model = distortion_model.text;
  // Both accepted models are read with exactly four coefficients, so their meaning depends on
  // distortion_model, which has to travel with them.
  calibration.distortion = yaml_numbers(yaml_key(yaml, "distortion_coefficients", path),
                                        "distortion_coefficients", 4, path);
  return calibration;
}

/// A camera's folder; `image_lines` receives each image's line in data.csv.
AslCamera read_camera(const fs::path& folder, std::vector<std::size_t>& image_lines,
                      bool require_image_files) {
  require_folder(folder);
  AslCamera camera;
  camera.calibration = read_camera_calibration(folder / "sensor.yaml");
  const fs::path csv = folder / "data.csv";
  const fs::path image_folder = folder / "data";
  // Filled in step with camera.images, so entry i of both describes the same image.
  // check_same_image_times() uses this to name the line at fault.
  image_lines.clear();
  for (const CsvRow& row : read_csv(csv)) {
    require_field_count(csv, row, 2, false);
    // Points into the vector that grows at the end of this pass, so it is taken anew for each row
    // and used before the push_back, which may move the elements.
    const std::int64_t* previous =
        camera.images.empty() ? nullptr : &camera.images.back().timestamp_ns;
    AslImage image;
    image.timestamp_ns = row_time(csv, row, previous);
    if (row.fields[1].empty()) fail(csv, row.line, "empty file name");
    // File names in data.csv are relative to the data folder; the stored path includes it, so
    // read_asl_image() can use it as it is.
    image.path = (image_folder / row.fields[1]).string();
    std::error_code ec;
    // Without require_image_files only the list is checked, and a missing image shows up when
    // read_asl_image() is called for it.
    if (require_image_files && !fs::is_regular_file(image.path, ec))
      fail(csv, row.line, "image file " + image.path + " does not exist");
    camera.images.push_back(std::move(image));
    image_lines.push_back(row.line);
  }
  if (camera.images.size() < 2)
    fail(csv, 0, "at least 2 images needed, found " + std::to_string(camera.images.size()));
  return camera;
}

/// cam1 must have taken its images at cam0's times.
void check_same_image_times(const AslCamera& cam0, const AslCamera& cam1,
                            const std::vector<std::size_t>& cam1_lines, const fs::path& cam1_csv) {
  // The shared part is compared before the counts, because that finds where the lists part. With
  // cam0 at 10, 20, 30 and cam1 at 10, 30, the message names cam1's image 2, time 30 against 20,
  // and not just 2 images against 3.
  const std::size_t common = std::min(cam0.images.size(), cam1.images.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (cam0.images[i].timestamp_ns != cam1.images[i].timestamp_ns)
      fail(cam1_csv, cam1_lines[i],
           "time " + std::to_string(cam1.images[i].timestamp_ns) + " differs from cam0's " +
               std::to_string(cam0.images[i].timestamp_ns) + " (image " + std::to_string(i + 1) +
               ")");
  }
  if (cam0.images.size() != cam1.images.size())
    fail(cam1_csv, 0,
         std::to_string(cam1.images.size()) + " images, but cam0 has " +
             std::to_string(cam0.images.size()));
}

// Follows the same steps as read_camera(): folder, sensor.yaml, then data rows with increasing
// times. The noise values may be absent and are then 0, but T_BS and rate_hz are required.
AslImu read_imu(const fs::path& folder) {
  require_folder(folder);
  const fs::path yaml_path = folder / "sensor.yaml";
  const YamlMap yaml = read_yaml(yaml_path);
  AslImu imu;
  imu.T_BS = yaml_transform(yaml, yaml_path);
  imu.rate_hz = yaml_positive(yaml, "rate_hz", yaml_path);
  imu.gyroscope_noise_density = yaml_optional_density(yaml, "gyroscope_noise_density", yaml_path);
  imu.gyroscope_random_walk = yaml_optional_density(yaml, "gyroscope_random_walk", yaml_path);
  imu.accelerometer_noise_density =
      yaml_optional_density(yaml, "accelerometer_noise_density", yaml_path);
  imu.accelerometer_random_walk =
      yaml_optional_density(yaml, "accelerometer_random_walk", yaml_path);

  static const char* const kGyroNames[3] = {"w_RS_S_x", "w_RS_S_y", "w_RS_S_z"};
  static const char* const kAccelNames[3] = {"a_RS_S_x", "a_RS_S_y", "a_RS_S_z"};
  const fs::path csv = folder / "data.csv";
  for (const CsvRow& row : read_csv(csv)) {
    // One time, three angular rates and three accelerations make exactly 7 fields, which covers
    // the columns 1 to 3 and 4 to 6 taken below.
    require_field_count(csv, row, 7, false);
    AslImuSample sample;
    sample.timestamp_ns =
        row_time(csv, row, imu.samples.empty() ? nullptr : &imu.samples.back().timestamp_ns);
    sample.gyro = row_vector(csv, row, 1, kGyroNames);
    sample.accel = row_vector(csv, row, 4, kAccelNames);
    imu.samples.push_back(sample);
  }
  if (imu.samples.size() < 2)
    fail(csv, 0, "at least 2 IMU samples needed, found " + std::to_string(imu.samples.size()));
  return imu;
}

/// Position (and with `has_orientation`, orientation) rows of a ground-truth data.csv.
std::vector<AslGroundTruthSample> read_groundtruth_rows(const fs::path& csv, bool has_orientation) {
  static const char* const kPositionNames[3] = {"p_RS_R_x", "p_RS_R_y", "p_RS_R_z"};
  std::vector<AslGroundTruthSample> samples;
  for (const CsvRow& row : read_csv(csv)) {
    // A pose row is time, three coordinates and four quaternion values; a position row ends after
    // the coordinates. Further columns are ignored and not even parsed.
    require_field_count(csv, row, has_orientation ? 8 : 4, true);
    AslGroundTruthSample sample;
    sample.timestamp_ns =
        row_time(csv, row, samples.empty() ? nullptr : &samples.back().timestamp_ns);
    sample.position = row_vector(csv, row, 1, kPositionNames);
    if (has_orientation) {
      // Eigen's constructor takes w first, which is also the column order of the file.
      const Eigen::Quaterniond q(parse_number(row.fields[4], "q_RS_w", csv, row.line),
                                 parse_number(row.fields[5], "q_RS_x", csv, row.line),
                                 parse_number(row.fields[6], "q_RS_y", csv, row.line),
                                 parse_number(row.fields[7], "q_RS_z", csv, row.line));
      // Any length above this limit is accepted and normalized, so (2, 0, 0, 0) becomes (1, 0, 0,
      // 0). Near zero the direction would be meaningless and the division would fail to give a
      // unit quaternion.
      if (!(q.norm() > 1e-9)) fail(csv, row.line, "quaternion is zero");
      sample.orientation = q.normalized();
    }
    samples.push_back(sample);
  }
  if (samples.empty()) fail(csv, 0, "no ground-truth rows");
  return samples;
}

// Having no ground truth is a valid recording and gives nullopt. Once one of the two folders
// exists, its contents must be complete and well formed, and a fault in the pose folder does not
// fall back to the position folder.
std::optional<AslGroundTruth> read_groundtruth(const fs::path& mav0) {
  std::error_code ec;
  AslGroundTruth groundtruth;
  const fs::path pose_folder = mav0 / kPoseFolder;
  const fs::path position_folder = mav0 / kPositionFolder;
  if (fs::is_directory(pose_folder, ec)) {
    groundtruth.has_orientation = true;
    // The estimate is of the body frame itself unless its sensor.yaml says otherwise.
    const fs::path yaml_path = pose_folder / "sensor.yaml";
    if (fs::exists(yaml_path, ec))
      groundtruth.T_BS = yaml_transform(read_yaml(yaml_path), yaml_path);
    groundtruth.samples = read_groundtruth_rows(pose_folder / "data.csv", true);
  } else if (fs::is_directory(position_folder, ec)) {
    groundtruth.has_orientation = false;
    const fs::path yaml_path = position_folder / "sensor.yaml";
    // Here sensor.yaml is required, unlike for poses. The temporary map lives until the end of
    // this statement, and yaml_transform() returns by value, so nothing refers to it afterwards.
    groundtruth.T_BS = yaml_transform(read_yaml(yaml_path), yaml_path);
    groundtruth.samples = read_groundtruth_rows(position_folder / "data.csv", false);
  } else {
    return std::nullopt;
  }
  return groundtruth;
}

// ---- writing ----

using file_writing::File;
using file_writing::finish;
using file_writing::open_for_writing;

// An existing folder is no error, so writing into an earlier recording works. Missing parents are
// created as well.
void make_folder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec || !fs::is_directory(path, ec))
    throw std::runtime_error(path.string() + ": cannot create folder");
}

std::string number_list(const double* values, std::size_t count) {
  std::string s = "[";
  char buffer[40];
  for (std::size_t i = 0; i < count; ++i) {
    // 17 significant digits identify each double uniquely, so parsing gives back the same value:
    // 0.1 is written as 0.10000000000000001. The longest such text has 24 characters and fits the
    // buffer.
    std::snprintf(buffer, sizeof buffer, "%.17g", values[i]);
    s += (i ? ", " : "") + std::string(buffer);
  }
  return s + "]";
}

// The output has to stay within what read_yaml() accepts: one common indentation for cols, rows
// and data, and a list that runs on until its ']'.
void write_transform(std::FILE* f, const Eigen::Isometry3d& T_BS) {
  const Eigen::Matrix4d T = T_BS.matrix();
  // One matrix row a line, as in the EuRoC files.
  std::fprintf(f, "T_BS:\n  cols: 4\n  rows: 4\n  data: [");
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      // A comma follows each value but the last, with a line break after the fourth of a row. The
      // nine blanks put the next row under the first value, behind "  data: [".
      const char* separator = col < 3 ? ", " : row < 3 ? ",\n         " : "]\n";
      std::fprintf(f, "%.17g%s", T(row, col), separator);
    }
  }
}

void write_camera(const fs::path& folder, const AslCamera& camera, int index,
                  const std::function<cv::Mat(int camera, std::size_t index)>& image) {
  // Creating the data folder also creates the camera folder above it, which the two files below
  // need.
  const fs::path image_folder = folder / "data";
  make_folder(image_folder);
  const AslCameraCalibration& c = camera.calibration;

  const fs::path yaml_path = folder / "sensor.yaml";
  File yaml = open_for_writing(yaml_path);
  std::fprintf(yaml.get(), "# General sensor definitions.\nsensor_type: camera\ncomment: cam%d\n",
               index);
  write_transform(yaml.get(), c.T_BS);
  const double intrinsics[4] = {c.fu, c.fv, c.cu, c.cv};
  // The strings from number_list() are temporaries that live until this call ends, so their
  // c_str() pointers are valid for it. The blank before "#fu" matters, as strip_comment() takes
  // '#' for a comment only after one.
  std::fprintf(yaml.get(),
               "rate_hz: %.17g\nresolution: [%d, %d]\ncamera_model: pinhole\n"
               "intrinsics: %s #fu, fv, cu, cv\ndistortion_model: %s\n"
               "distortion_coefficients: %s\n",
               c.rate_hz, c.width, c.height, number_list(intrinsics, 4).c_str(),
               c.distortion_model.c_str(),
               number_list(c.distortion.data(), c.distortion.size()).c_str());
  finish(yaml, yaml_path);

  const fs::path csv_path = folder / "data.csv";
  File csv = open_for_writing(csv_path);
  std::fprintf(csv.get(), "%s\n", kCameraCsvHeader);
  for (std::size_t i = 0; i < camera.images.size(); ++i) {
    // The name comes from the time alone and images[i].path is not used, so a recording can be
    // copied to another folder. Times must differ within a camera, or two images would share one
    // file.
    const std::string name = std::to_string(camera.images[i].timestamp_ns) + ".png";
    const fs::path png = image_folder / name;
    // The callback is asked for one image at a time, in order, so no more than one needs to be
    // held here. Its result must match the calibration written above, as read_asl_image() insists
    // on that size.
    const cv::Mat pixels = image(index, i);
    if (pixels.type() != CV_8UC1 || pixels.cols != c.width || pixels.rows != c.height)
      throw std::runtime_error(png.string() + ": image is not 8-bit grey of " +
                               std::to_string(c.width) + "x" + std::to_string(c.height) +
                               " pixels");
    if (!cv::imwrite(png.string(), pixels))
      throw std::runtime_error(png.string() + ": cannot write image");
    // The row is written only after the image has been, so a failed image is never listed.
    std::fprintf(csv.get(), "%" PRId64 ",%s\n", camera.images[i].timestamp_ns, name.c_str());
  }
  finish(csv, csv_path);
}

void write_imu(const fs::path& folder, const AslImu& imu) {
  make_folder(folder);
  const fs::path yaml_path = folder / "sensor.yaml";
  File yaml = open_for_writing(yaml_path);
  std::fprintf(yaml.get(), "# General sensor definitions.\nsensor_type: imu\ncomment: imu0\n");
  write_transform(yaml.get(), imu.T_BS);
  // The units after the values are comments to the reader, which cuts them off at the blank and
  // '#'.
  std::fprintf(yaml.get(),
               "rate_hz: %.17g\n\n# inertial sensor noise model parameters (static)\n"
               "gyroscope_noise_density: %.17g     # [ rad / s / sqrt(Hz) ]\n"
               "gyroscope_random_walk: %.17g       # [ rad / s^2 / sqrt(Hz) ]\n"
               "accelerometer_noise_density: %.17g  # [ m / s^2 / sqrt(Hz) ]\n"
               "accelerometer_random_walk: %.17g    # [ m / s^3 / sqrt(Hz) ]\n",
               imu.rate_hz, imu.gyroscope_noise_density, imu.gyroscope_random_walk,
               imu.accelerometer_noise_density, imu.accelerometer_random_walk);
  finish(yaml, yaml_path);

  const fs::path csv_path = folder / "data.csv";
  File csv = open_for_writing(csv_path);
  std::fprintf(csv.get(), "%s\n", kImuCsvHeader);
  for (const AslImuSample& s : imu.samples)
    std::fprintf(csv.get(), "%" PRId64 ",%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n", s.timestamp_ns,
                 s.gyro.x(), s.gyro.y(), s.gyro.z(), s.accel.x(), s.accel.y(), s.accel.z());
  finish(csv, csv_path);
}

/// Removes a ground-truth folder left by an earlier write, so that reading gives back the
/// ground truth of this write (the reader prefers state_groundtruth_estimate0 when present).
void remove_stale_groundtruth(const fs::path& folder) {
  // Errors of the three removals are ignored on purpose: a file or folder that was never there is
  // the normal case. The test at the end decides by the result alone.
  std::error_code ec;
  fs::remove(folder / "data.csv", ec);
  fs::remove(folder / "sensor.yaml", ec);
  fs::remove(folder, ec);  // only when nothing else is in it
  if (fs::exists(folder, ec))
    throw std::runtime_error(folder.string() +
                             ": holds other files, so it would be read as ground truth");
}

void write_groundtruth(const fs::path& mav0, const std::optional<AslGroundTruth>& groundtruth) {
  const fs::path pose_folder = mav0 / kPoseFolder;
  const fs::path position_folder = mav0 / kPositionFolder;
  // Without ground truth both folders have to go, or a later read would report that of an earlier
  // recording.
  if (!groundtruth) {
    remove_stale_groundtruth(pose_folder);
    remove_stale_groundtruth(position_folder);
    return;
  }
  const bool pose = groundtruth->has_orientation;
  // Only the other kind is removed; the folder of this kind is written to below. An old pose
  // folder left beside new positions would win in read_groundtruth() and hide them.
  remove_stale_groundtruth(pose ? position_folder : pose_folder);
  const fs::path folder = pose ? pose_folder : position_folder;
  make_folder(folder);

  const fs::path yaml_path = folder / "sensor.yaml";
  File yaml = open_for_writing(yaml_path);
  std::fprintf(yaml.get(), "# Sensor extrinsics wrt. the body-frame.\nsensor_type: %s\n",
               pose ? "visual-inertial" : "position");
  write_transform(yaml.get(), groundtruth->T_BS);
  finish(yaml, yaml_path);

  const fs::path csv_path = folder / "data.csv";
  File csv = open_for_writing(csv_path);
  std::fprintf(csv.get(), "%s\n", pose ? kPoseCsvHeader : kPositionCsvHeader);
  for (const AslGroundTruthSample& s : groundtruth->samples) {
    // The line is left open here so that a pose can add its quaternion, w first as the reader
    // expects; the line end follows for both kinds.
    std::fprintf(csv.get(), "%" PRId64 ",%.17g,%.17g,%.17g", s.timestamp_ns, s.position.x(),
                 s.position.y(), s.position.z());
    if (pose) {
      const Eigen::Quaterniond& q = s.orientation;
      std::fprintf(csv.get(), ",%.17g,%.17g,%.17g,%.17g", q.w(), q.x(), q.y(), q.z());
    }
    std::fprintf(csv.get(), "\n");
  }
  finish(csv, csv_path);
}

}  // namespace

// Returns only when every sensor has been read and checked; the first fault throws, so callers
// never get a partly filled data set.
AslDataset read_asl_dataset(const std::string& dir, const AslReadOptions& options) {
  const fs::path folder(dir);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) fail(folder, 0, "folder is missing");
  AslDataset data;
  fs::path mav0 = folder / "mav0";
  // Accepts the recording's folder or mav0 itself. For dir "rec" with rec/mav0 the latter is used;
  // for dir "rec/mav0" there is no further mav0, but cam0 is found and dir itself is taken.
  if (!fs::is_directory(mav0, ec)) {
    if (!fs::is_directory(folder / "cam0", ec))
      fail(folder, 0, "holds neither mav0/ nor cam0/: not an ASL recording");
    mav0 = folder;
  }
  data.mav0 = mav0.string();

  std::vector<std::size_t> cam0_lines, cam1_lines;
  data.cam0 = read_camera(mav0 / "cam0", cam0_lines, options.require_image_files);
  data.cam1 = read_camera(mav0 / "cam1", cam1_lines, options.require_image_files);
  // Has to follow both camera reads. Afterwards image i of cam0 and image i of cam1 belong
  // together, so a stereo pair can be picked by one index.
  check_same_image_times(data.cam0, data.cam1, cam1_lines, mav0 / "cam1" / "data.csv");
  data.imu = read_imu(mav0 / "imu0");
  data.groundtruth = read_groundtruth(mav0);
  return data;
}

cv::Mat read_asl_image(const AslImage& image, const AslCameraCalibration& calibration) {
  // The flag makes OpenCV convert to one grey channel, so colour files are accepted too. A file
  // that is missing or cannot be decoded gives an empty Mat, not an exception, hence the test
  // below.
  const cv::Mat pixels = cv::imread(image.path, cv::IMREAD_GRAYSCALE);
  if (pixels.empty()) fail(image.path, 0, "cannot be read as an image");
  if (pixels.cols != calibration.width || pixels.rows != calibration.height)
    fail(image.path, 0,
         "image is " + std::to_string(pixels.cols) + "x" + std::to_string(pixels.rows) +
             " pixels, but sensor.yaml gives " + std::to_string(calibration.width) + "x" +
             std::to_string(calibration.height));
  return pixels;
}

// Writes below dir/mav0, so the same dir can be passed to read_asl_dataset(); data.mav0 is not
// used. Pixels come from image(camera, index), with camera 0 or 1 and index counting that camera's
// images. A failure throws and leaves the files written so far in place.
void write_asl_dataset(const std::string& dir, const AslDataset& data,
                       const std::function<cv::Mat(int camera, std::size_t index)>& image) {
  const fs::path mav0 = fs::path(dir) / "mav0";
  make_folder(mav0);
  write_camera(mav0 / "cam0", data.cam0, 0, image);
  write_camera(mav0 / "cam1", data.cam1, 1, image);
  write_imu(mav0 / "imu0", data.imu);
  write_groundtruth(mav0, data.groundtruth);
}

}  // namespace zorvex_sim
