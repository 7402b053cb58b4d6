/*
 * Stores named tensors back to back in one byte payload, with a list of descriptors giving type,
 * shape and offset. The setLayer overloads turn their input into bytes or half floats and append
 * it through put_layer. The typed getters find the descriptor by name, require the matching data
 * type, check that the tensor lies inside the payload and then copy the elements out. A missing
 * name, a wrong type or bad bounds gives an empty vector, not an exception.
 */
#include "depthai/pipeline/datatype/NNData.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace dai {

namespace {

// IEEE 754 binary16 <-> binary32, round to nearest even.
std::uint16_t float_to_half(float value) {
  std::uint32_t f;
  std::memcpy(&f, &value, 4);
  const std::uint32_t sign = (f >> 16) & 0x8000u;
  const std::uint32_t abs = f & 0x7fffffffu;
  // Infinity keeps its sign and becomes 0x7c00, while every NaN collapses to the single quiet
  // pattern 0x7e00, losing its payload.
  if (abs >= 0x7f800000u)
    return static_cast<std::uint16_t>(sign | (abs > 0x7f800000u ? 0x7e00u : 0x7c00u));
  // The bound is 65520, halfway between the largest half, 65504, and the next step, 65536; the tie
  // rounds to even and so to infinity.
  if (abs >= 0x477ff000u) return static_cast<std::uint16_t>(sign | 0x7c00u);  // overflows to inf
  if (abs < 0x38800000u) {                                                    // subnormal or 0
    // Below 2^-25 the value is under half of the smallest subnormal, 2^-24, and rounds to a signed
    // zero.
    if (abs < 0x33000000u) return static_cast<std::uint16_t>(sign);
    // Subnormal halves have no implicit leading one, so it is made explicit before shifting.
    const std::uint32_t mant = (abs & 0x007fffffu) | 0x00800000u;
    const int shift = 126 - static_cast<int>(abs >> 23);  // 14 .. 24
    std::uint32_t h = mant >> shift;
    const std::uint32_t rem = mant & ((1u << shift) - 1u), half = 1u << (shift - 1);
    // Ties go to the even neighbour. A carry out of the mantissa needs no special case: 0x3ff plus
    // one is 0x400, the smallest normal half.
    if (rem > half || (rem == half && (h & 1u))) ++h;
    return static_cast<std::uint16_t>(sign | h);
  }
  // Subtracting 112 from the exponent field changes the bias from 127 to 15. For 1.0, 0x3f800000
  // becomes 0x07800000, and the shift by 13 gives 0x3c00.
  std::uint32_t h = ((abs - 0x38000000u) >> 13);
  const std::uint32_t rem = abs & 0x1fffu;
  if (rem > 0x1000u || (rem == 0x1000u && (h & 1u))) ++h;
  return static_cast<std::uint16_t>(sign | h);
}

float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = (static_cast<std::uint32_t>(h) & 0x8000u) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1fu, mant = h & 0x3ffu;
  float out;
  if (exp == 0) {
    // A half subnormal is mant * 2^-24, which a float holds exactly. The sign is applied by
    // negation so that 0x8000 yields -0.0.
    out = std::ldexp(static_cast<float>(mant), -24);
    return sign ? -out : out;
  }
  std::uint32_t f;
  if (exp == 31)
    f = sign | 0x7f800000u | (mant << 13);
  else
    f = sign | ((exp + 112u) << 23) | (mant << 13);
  std::memcpy(&out, &f, 4);
  return out;
}

// The default of 4 bytes covers INT, which getLayerInt32() relies on when it copies 4 * n bytes.
int element_size(TensorInfo::DataType t) {
  switch (t) {
    case TensorInfo::DataType::FP16:
      return 2;
    case TensorInfo::DataType::U8F:
    case TensorInfo::DataType::I8:
      return 1;
    default:
      return 4;
  }
}

}  // namespace

NNData::NNData() : NNData(std::make_shared<RawNNData>()) {}
NNData::NNData(std::shared_ptr<RawNNData> ptr)
    : Buffer(std::move(ptr)), rawNn(static_cast<RawNNData&>(*raw)) {}

std::shared_ptr<RawBuffer> NNData::serialize() const {
  return raw;
}

namespace {
// Appends a tensor (replacing one of the same name) at the end of the payload.
void put_layer(RawNNData& nn, const std::string& name, TensorInfo::DataType type,
               const std::vector<std::uint8_t>& bytes, std::size_t count) {
  for (auto it = nn.tensors.begin(); it != nn.tensors.end(); ++it)
    if (it->name == name) {
      // Drops the descriptor but not its old bytes, so replacing a layer repeatedly keeps growing
      // the payload. The erase invalidates the iterator, hence the immediate break.
      nn.tensors.erase(it);
      break;
    }
  TensorInfo t;
  t.name = name;
  t.dataType = type;
  t.order = TensorInfo::StorageOrder::C;
  t.numDimensions = 1;
  t.dims = {static_cast<unsigned>(count)};
  t.strides = {static_cast<unsigned>(element_size(type))};
  // Tensors start on 64-byte boundaries, as on the device.
  std::size_t offset = (nn.data.size() + 63) / 64 * 64;
  // With 100 bytes already stored the offset is 163 / 64 * 64 = 128; resize() fills the gap with
  // zeros. It must precede the copy, since growing may move the buffer.
  nn.data.resize(offset + bytes.size());
  std::memcpy(nn.data.data() + offset, bytes.data(), bytes.size());
  t.offset = static_cast<unsigned>(offset);
  nn.tensors.push_back(t);
}
}  // namespace

NNData& NNData::setLayer(const std::string& name, std::vector<std::uint8_t> data) {
  put_layer(rawNn, name, TensorInfo::DataType::U8F, data, data.size());
  return *this;
}
// Each int is narrowed to its low byte, so 300 is stored as 44 and -1 as 255. The layer is typed
// U8F, and getLayerInt32() returns nothing for it.
NNData& NNData::setLayer(const std::string& name, const std::vector<int>& data) {
  std::vector<std::uint8_t> bytes(data.size());
  for (std::size_t i = 0; i < data.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(data[i]);
  return setLayer(name, std::move(bytes));
}
// Values are stored as half floats and lose precision; anything from 65520 up becomes infinity.
NNData& NNData::setLayer(const std::string& name, std::vector<float> data) {
  std::vector<std::uint8_t> bytes(data.size() * 2);
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::uint16_t h = float_to_half(data[i]);
    std::memcpy(bytes.data() + 2 * i, &h, 2);
  }
  put_layer(rawNn, name, TensorInfo::DataType::FP16, bytes, data.size());
  return *this;
}
NNData& NNData::setLayer(const std::string& name, std::vector<double> data) {
  return setLayer(name, std::vector<float>(data.begin(), data.end()));
}

std::vector<std::string> NNData::getAllLayerNames() const {
  std::vector<std::string> names;
  for (const auto& t : rawNn.tensors)
    names.push_back(t.name);
  return names;
}
std::vector<TensorInfo> NNData::getAllLayers() const {
  return rawNn.tensors;
}

// On a miss the output argument is left as it was, so the return value has to be checked first.
bool NNData::getLayer(const std::string& name, TensorInfo& tensor) const {
  for (const auto& t : rawNn.tensors)
    if (t.name == name) {
      tensor = t;
      return true;
    }
  return false;
}
bool NNData::hasLayer(const std::string& name) const {
  TensorInfo t;
  return getLayer(name, t);
}
bool NNData::getLayerDatatype(const std::string& name, TensorInfo::DataType& datatype) const {
  TensorInfo t;
  if (!getLayer(name, t)) return false;
  datatype = t.dataType;
  return true;
}

namespace {
// Element count of a tensor whose bytes lie inside the payload; 0 otherwise.
std::size_t checked_count(const RawNNData& nn, const TensorInfo& t) {
  // A tensor without dimensions counts as empty, not as a scalar.
  if (t.dims.empty()) return 0;
  std::size_t n = 1;
  for (unsigned d : t.dims) {
    // Dividing the maximum by d tests for overflow before the multiplication. The zero test avoids
    // a division by zero.
    if (d != 0 && n > std::numeric_limits<std::size_t>::max() / d) return 0;
    n *= d;
  }
  // Counted in bytes the size can overflow too (dims of 2^31 x 2^31 x 2 FP16 values would
  // wrap to 0 bytes and pass the bounds check below).
  const auto element = static_cast<std::size_t>(element_size(t.dataType));
  if (n > std::numeric_limits<std::size_t>::max() / element) return 0;
  const std::size_t bytes = n * element;
  // The offset is compared first so that the unsigned subtraction cannot wrap. Strides are not
  // consulted: elements are taken as tightly packed.
  if (t.offset > nn.data.size() || bytes > nn.data.size() - t.offset) return 0;
  return n;
}
}  // namespace

std::vector<std::uint8_t> NNData::getLayerUInt8(const std::string& name) const {
  TensorInfo t;
  if (!getLayer(name, t) || t.dataType != TensorInfo::DataType::U8F) return {};
  const std::size_t n = checked_count(rawNn, t);
  if (n == 0) return {};  // the offset may lie past the data
  return std::vector<std::uint8_t>(rawNn.data.begin() + t.offset,
                                   rawNn.data.begin() + t.offset + n);
}
std::vector<float> NNData::getLayerFp16(const std::string& name) const {
  TensorInfo t;
  if (!getLayer(name, t) || t.dataType != TensorInfo::DataType::FP16) return {};
  const std::size_t n = checked_count(rawNn, t);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint16_t h;
    // memcpy works at any offset, whereas reading through a cast pointer would need an aligned
    // address.
    std::memcpy(&h, rawNn.data.data() + t.offset + 2 * i, 2);
    out[i] = half_to_float(h);
  }
  return out;
}
std::vector<std::int32_t> NNData::getLayerInt32(const std::string& name) const {
  TensorInfo t;
  if (!getLayer(name, t) || t.dataType != TensorInfo::DataType::INT) return {};
  const std::size_t n = checked_count(rawNn, t);
  std::vector<std::int32_t> out(n);
  if (n) std::memcpy(out.data(), rawNn.data.data() + t.offset, 4 * n);
  return out;
}
// First means first in the descriptor list, and replacing a layer moves it to the end. If that
// tensor has another type the result is empty; later ones are not tried.
std::vector<std::uint8_t> NNData::getFirstLayerUInt8() const {
  return rawNn.tensors.empty() ? std::vector<std::uint8_t>{}
                               : getLayerUInt8(rawNn.tensors.front().name);
}
std::vector<float> NNData::getFirstLayerFp16() const {
  return rawNn.tensors.empty() ? std::vector<float>{} : getLayerFp16(rawNn.tensors.front().name);
}
std::vector<std::int32_t> NNData::getFirstLayerInt32() const {
  return rawNn.tensors.empty() ? std::vector<std::int32_t>{}
                               : getLayerInt32(rawNn.tensors.front().name);
}

}  // namespace dai
