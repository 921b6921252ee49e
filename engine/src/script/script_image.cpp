#include "engine/script_image.h"

#include <zlib.h>

#include <string>

#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/metadata.h"
#include "engine/script.h"

namespace engine {

engine::Bytes gzip_compress(std::span<const std::uint8_t> data) {
  z_stream stream{};
  // 16 + 15: a gzip wrapper around a 32 KiB window.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw Error("gzip: cannot start the compressor");
  }
  engine::Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw Error("gzip: the compressor did not finish");
  return out;
}

engine::Bytes gzip_compress(std::string_view data) {
  return gzip_compress(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

engine::Bytes pack_module_image(std::string_view source) {
  check_module_image(source);
  return gzip_compress(source);
}

engine::Bytes pack_metadata_image(std::string_view assembly_file_name) {
  const AotAssembly* assembly = find_aot_assembly(assembly_file_name);
  if (!assembly) {
    std::string known;
    for (const AotAssembly& each : aot_assemblies()) known += (known.empty() ? "" : ", ") + std::string(each.file_name);
    throw ScriptError("unknown ahead-of-time assembly '" + std::string(assembly_file_name) + "'; known: " + known);
  }
  return gzip_compress(metadata_image_text(*assembly));
}

}  // namespace engine
