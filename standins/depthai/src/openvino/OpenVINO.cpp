/*
 * Parses neural network blobs and translates between blob version numbers, OpenVINO versions and
 * version names. The Blob constructor checks the header, then reads the tensor descriptions and
 * sorts them into inputs and outputs; the path constructor loads a file and hands its bytes to
 * that same parser. One table links blob version numbers to OpenVINO versions for both the parser
 * and the lookup functions.
 */
#include "depthai/openvino/OpenVINO.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <utility>

#include "zorvex_dai_sim/blob_format.hpp"

namespace dai {

namespace {

const std::map<std::pair<std::uint32_t, std::uint32_t>, OpenVINO::Version>& blob_versions() {
  static const std::map<std::pair<std::uint32_t, std::uint32_t>, OpenVINO::Version> table = {
      {{5, 0}, OpenVINO::VERSION_2020_3}, {{5, 1}, OpenVINO::VERSION_2020_4},
      {{6, 0}, OpenVINO::VERSION_2021_1}, {{6, 1}, OpenVINO::VERSION_2021_2},
      {{6, 2}, OpenVINO::VERSION_2021_3}, {{7, 0}, OpenVINO::VERSION_2021_4},
      {{7, 1}, OpenVINO::VERSION_2022_1}};
  return table;
}

// A cursor over the bytes from pos up to, but not including, end. It holds a reference, so the
// vector must outlive it. A failed read leaves pos where it was.
struct Reader {
  const std::vector<uint8_t>& data;
  std::size_t pos;
  std::size_t end;
  bool u32(std::uint32_t& v) {
    // The order matters: if pos were past end, the unsigned subtraction would wrap to a huge
    // number.
    if (pos > end || end - pos < 4) return false;
    // Assembled as little-endian whatever the host: the bytes 1, 2, 0, 0 give 513.
    v = static_cast<std::uint32_t>(data[pos]) | static_cast<std::uint32_t>(data[pos + 1]) << 8 |
        static_cast<std::uint32_t>(data[pos + 2]) << 16 |
        static_cast<std::uint32_t>(data[pos + 3]) << 24;
    pos += 4;
    return true;
  }
};

[[noreturn]] void io_error(const std::string& what) {
  throw std::runtime_error("BlobReader failed on I/O processing: " + what);
}

// Reads the name length, name, type, order, dimension count and then each dimension. On false, t
// may be partly filled.
bool read_tensor(Reader& r, TensorInfo& t) {
  std::uint32_t len, type, order, nd;
  if (!r.u32(len) || len > 4096 || r.end - r.pos < len) return false;
  t.name.assign(reinterpret_cast<const char*>(r.data.data() + r.pos), len);
  r.pos += len;
  // Type and dimension count are checked before the cast and the resize, so a corrupt count cannot
  // ask for a huge vector.
  if (!r.u32(type) || !r.u32(order) || !r.u32(nd) || type > 4 || nd > 8) return false;
  t.dataType = static_cast<TensorInfo::DataType>(type);
  t.order = static_cast<TensorInfo::StorageOrder>(order);
  t.numDimensions = nd;
  t.dims.resize(nd);
  for (auto& d : t.dims)
    if (!r.u32(d)) return false;
  return true;
}

}  // namespace

OpenVINO::Blob::Blob(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
  using namespace zorvex_dai_sim;
  if (data.size() < kElfHeaderSize + kBlobHeaderSize)
    throw std::logic_error("BlobReader error: Blob is empty");
  Reader r{data, kElfHeaderSize, data.size()};
  std::uint32_t magic = 0, fileSize = 0, major = 0, minor = 0, nIn = 0, nOut = 0, ioOffset = 0,
                ioSize = 0;
  r.u32(magic);
  if (std::memcmp(data.data(),
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      magic != kBlobMagic)
    throw std::logic_error(
        "BlobReader error: File does not seem to be a supported neural network blob");
  r.u32(fileSize);
  // Only a buffer shorter than the stated size fails; extra bytes at the end are accepted.
  if (fileSize > data.size())
    throw std::length_error(
        "BlobReader error: Filesize is less than blob specifies. Likely corrupted");
  r.u32(major);
  r.u32(minor);
  r.u32(numShaves);
  r.u32(numSlices);
  r.u32(stageCount);
  r.u32(nIn);
  r.u32(nOut);
  r.u32(ioOffset);
  r.u32(ioSize);
  // The offset is checked first so that the subtraction cannot wrap. With fileSize 1000 and
  // ioOffset 900, ioSize may be at most 100.
  if (ioOffset < kElfHeaderSize + kBlobHeaderSize || ioOffset > fileSize ||
      ioSize > fileSize - ioOffset)
    io_error("tensor section outside the file");
  // These limits also keep the sum nIn + nOut in the loop from overflowing.
  if (nIn > 64 || nOut > 64) io_error("implausible tensor count");
  Reader io{data, ioOffset, static_cast<std::size_t>(ioOffset) + ioSize};
  // Inputs come first: with nIn 2 and nOut 1, entries 0 and 1 are inputs and entry 2 is the
  // output. A repeated name replaces the earlier entry.
  for (std::uint32_t i = 0; i < nIn + nOut; ++i) {
    TensorInfo t;
    if (!read_tensor(io, t)) io_error("truncated tensor description");
    (i < nIn ? networkInputs : networkOutputs)[t.name] = t;
  }
  // Throws std::out_of_range when the table has no such version pair.
  version = blob_versions().at({major, minor});
}

OpenVINO::Blob::Blob(const dai::Path& path)
    : Blob([&] {
        // Read in a lambda called on the spot, because the bytes must exist before the delegated
        // constructor starts.
        std::ifstream file(path.string(), std::ios::binary);
        if (!file)
          throw std::runtime_error("Cannot load blob, file at path " + path.string() +
                                   " doesn't exist.");
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
      }()) {}

std::vector<OpenVINO::Version> OpenVINO::getVersions() {
  return {VERSION_2020_3, VERSION_2020_4, VERSION_2021_1, VERSION_2021_2,
          VERSION_2021_3, VERSION_2021_4, VERSION_2022_1, VERSION_UNIVERSAL};
}

std::string OpenVINO::getVersionName(Version version) {
  switch (version) {
    case VERSION_2020_3:
      return "2020.3";
    case VERSION_2020_4:
      return "2020.4";
    case VERSION_2021_1:
      return "2021.1";
    case VERSION_2021_2:
      return "2021.2";
    case VERSION_2021_3:
      return "2021.3";
    case VERSION_2021_4:
      return "2021.4";
    case VERSION_2022_1:
      return "2022.1";
    case VERSION_UNIVERSAL:
      return "universal";
  }
  throw std::logic_error("OpenVINO - Unknown version enum specified");
}

OpenVINO::Version OpenVINO::parseVersionName(const std::string& versionString) {
  // Searching the generated names keeps this in step with getVersionName(). The match is exact, so
  // "2021.04" is rejected.
  for (Version v : getVersions())
    if (getVersionName(v) == versionString) return v;
  throw std::invalid_argument("OpenVINO - Cannot parse version: " + versionString);
}

std::vector<OpenVINO::Version> OpenVINO::getBlobSupportedVersions(std::uint32_t majorVersion,
                                                                  std::uint32_t minorVersion) {
  const auto it = blob_versions().find({majorVersion, minorVersion});
  // An unknown pair gives an empty list here, while the two lookups below throw std::out_of_range.
  if (it == blob_versions().end()) return {};
  return {it->second, VERSION_UNIVERSAL};
}

OpenVINO::Version OpenVINO::getBlobLatestSupportedVersion(std::uint32_t majorVersion,
                                                          std::uint32_t minorVersion) {
  return blob_versions().at({majorVersion, minorVersion});
}

OpenVINO::Version OpenVINO::getBlobVersion(std::uint32_t majorVersion, std::uint32_t minorVersion) {
  return blob_versions().at({majorVersion, minorVersion});
}

bool OpenVINO::areVersionsBlobCompatible(Version v1, Version v2) {
  // Compatibility does not carry over: 2021.3 and 2021.4 both match the universal version but not
  // each other.
  return v1 == v2 || v1 == VERSION_UNIVERSAL || v2 == VERSION_UNIVERSAL;
}

}  // namespace dai
