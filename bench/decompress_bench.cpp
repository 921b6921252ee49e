// Decompress of a 20 MB inflated module beside zlib's own inflate into a
// buffer sized from the gzip trailer (goal: Decompress at 0.95 or more of
// zlib's speed), and the module check that halvo-pack runs beside the raw
// Lua compile of the same 2 MB of source. Each pair runs interleaved on the
// same input; the medians are compared.
//   bench_decompress [--rounds=N]
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "LoadDll.h"
#include "engine/bytes.h"
#include "engine/script.h"
#include "engine/script_image.h"
#include "ratio_reporter.h"

namespace {

using Bytes = engine::Bytes;
namespace bench = halvo::bench;

// Lua source of a module of about `size` bytes: many small functions with
// varied names and numbers, compressible like real code.
std::string module_source(std::size_t size) {
  std::mt19937 random(20240601);
  std::string source = "--! module Bench\nlocal M = {}\n";
  for (int i = 0; source.size() < size; ++i) {
    const unsigned a = random() % 100000, b = random() % 1000;
    source += "function M.f" + std::to_string(i) + "(x, y)\n  local t = { a = " + std::to_string(a) +
              ", b = \"" + std::to_string(random()) + "\" }\n  if x > " + std::to_string(b) +
              " then return t.a * y else return #t.b + x end\nend\n";
  }
  return source + "return M\n";
}

void check(bool holds, const char* what) {
  if (!holds) throw std::runtime_error(what);
}

// zlib's own loop: one inflate into a buffer of the trailer's size.
std::size_t zlib_inflate(const Bytes& input) {
  const std::uint8_t* trailer = input.data() + input.size() - 4;
  const std::size_t size = trailer[0] | trailer[1] << 8 | trailer[2] << 16 | std::size_t{trailer[3]} << 24;
  std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[size]);
  z_stream stream{};
  inflateInit2(&stream, 16 + MAX_WBITS);
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = output.get();
  stream.avail_out = static_cast<uInt>(size);
  const int status = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  check(status == Z_STREAM_END, "inflate did not finish");
  return size;
}

void lua_compile(std::string_view source) {
  lua_State* L = luaL_newstate();
  const int status = luaL_loadbufferx(L, source.data(), source.size(), "=Bench", "t");
  lua_close(L);
  check(status == LUA_OK, "the source does not compile");
}

int rounds_from(int argc, char** argv, int fallback) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) return std::max(1, std::atoi(argv[i] + 9));
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = rounds_from(argc, argv, 21);
  const std::string source = module_source(20u << 20);
  const Bytes input = engine::gzip_compress(source);
  check(LoadDll::Decompress(input).size() == source.size(), "Decompress gives another size");
  check(zlib_inflate(input) == source.size(), "zlib gives another size");

  std::printf("%d rounds of each, interleaved; medians\n", rounds);
  std::printf("input: %zu bytes of gzip, %zu bytes inflated\n", input.size(), source.size());
  bench::compare_interleaved(
      "Decompress", bench::timed([&] { check(!LoadDll::Decompress(input).empty(), "empty"); }),
      "zlib inflate into a trailer-sized buffer", bench::timed([&] { zlib_inflate(input); }),
      {1 / 0.95, "Decompress at 0.95 or more of zlib's speed"}, rounds);

  const std::string_view two_mb = std::string_view(source).substr(0, source.find("\nfunction", 2u << 20) + 1);
  const std::string checked = std::string(two_mb) + "return M\n";
  bench::compare_interleaved("module check of 2 MB", bench::timed([&] { engine::check_module_image(checked); }),
                             "Lua compile of the same 2 MB", bench::timed([&] { lua_compile(checked); }),
                             {1.1, "the check adds at most a tenth"}, rounds);
  return 0;
}
