#include "module_builder.h"

#include "engine/script_image.h"

namespace halvo::testing {

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string_view as_text(const Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string module_source(std::string_view name, std::string_view body, const std::vector<std::string>& needs) {
  std::string source = "--! module " + std::string(name);
  if (!needs.empty()) {
    source += " needs";
    for (const std::string& assembly : needs) source += " " + assembly;
  }
  source += "\n";
  source += body;
  return source;
}

Bytes module_file(std::string_view name, std::string_view body, const std::vector<std::string>& needs) {
  return engine::pack_module_image(module_source(name, body, needs));
}

Bytes metadata_file(std::string_view assembly) { return engine::pack_metadata_image(assembly); }

Bytes gzip(std::string_view data) { return engine::gzip_compress(data); }

}  // namespace halvo::testing
