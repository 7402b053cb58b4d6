/*
 * Serialises a network description into a byte image: a zero-padded ELF identification block, a
 * header of 32-bit words, the tensor table and then the raw payload. The table is built first in
 * its own buffer because the header, written before it, states its size and the total.
 */
#include "zorvex_dai_sim/blob_format.hpp"

namespace zorvex_dai_sim {

namespace {
// Low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void put(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_tensor(std::vector<std::uint8_t>& out, const BlobTensor& t) {
  put(out, static_cast<std::uint32_t>(t.name.size()));
  out.insert(out.end(), t.name.begin(), t.name.end());
  put(out, static_cast<std::uint32_t>(t.dataType));
  put(out, static_cast<std::uint32_t>(t.order));
  put(out, static_cast<std::uint32_t>(t.dims.size()));
  for (unsigned d : t.dims)
    put(out, d);
}
}  // namespace

std::vector<std::uint8_t> write_blob(const BlobDescription& d) {
  std::vector<std::uint8_t> io;
  for (const auto& t : d.inputs)
    put_tensor(io, t);
  for (const auto& t : d.outputs)
    put_tensor(io, t);

  std::vector<std::uint8_t> out(kElfHeaderSize, 0);
  out[0] = 0x7f;
  out[1] = 'E';
  out[2] = 'L';
  out[3] = 'F';
  out[4] = 1;  // 32-bit
  out[5] = 1;  // little-endian
  // Holds only while the eleven words put below, 44 bytes, fill exactly kBlobHeaderSize; adding a
  // word means changing that constant too.
  const std::size_t io_offset = kElfHeaderSize + kBlobHeaderSize;
  const std::size_t total = io_offset + io.size() + d.payload.size();
  put(out, kBlobMagic);
  put(out, static_cast<std::uint32_t>(total));
  put(out, d.versionMajor);
  put(out, d.versionMinor);
  put(out, d.numShaves);
  put(out, d.numSlices);
  put(out, d.stageCount);
  put(out, static_cast<std::uint32_t>(d.inputs.size()));
  put(out, static_cast<std::uint32_t>(d.outputs.size()));
  put(out, static_cast<std::uint32_t>(io_offset));
  put(out, static_cast<std::uint32_t>(io.size()));
  out.insert(out.end(), io.begin(), io.end());
  out.insert(out.end(), d.payload.begin(), d.payload.end());
  return out;
}

}  // namespace zorvex_dai_sim
