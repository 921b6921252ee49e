// Decompress of a 20 MB inflated module beside zlib's own inflate into a
// buffer sized from the gzip trailer and beside memcpy of the output (goal:
// Decompress at 0.95 or more of zlib's speed); and the Lua compile of 2 MB of
// module source in MB/s, raw beside the module check halvo-pack runs.
#include <benchmark/benchmark.h>
#include "engine/bytes.h"
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <lua.hpp>

#include "LoadDll.h"
#include "engine/script.h"
#include "engine/script_image.h"
#include "ratio_reporter.h"

namespace {

using Bytes = engine::Bytes;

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

const Bytes& inflated() {
  static const Bytes bytes = [] {
    std::string source = module_source(20u << 20);
    return Bytes(source.begin(), source.end());
  }();
  return bytes;
}

const Bytes& gzipped() {
  static const Bytes bytes = engine::gzip_compress(std::span<const std::uint8_t>(inflated()));
  return bytes;
}

void BM_Decompress(benchmark::State& state) {
  const Bytes& input = gzipped();
  for (auto _ : state) {
    Bytes output = LoadDll::Decompress(input);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inflated().size()));
}
BENCHMARK(BM_Decompress)->Unit(benchmark::kMillisecond);

// zlib's own loop: one inflate into a buffer of the trailer's size.
void BM_ZlibIntoTrailerSizedBuffer(benchmark::State& state) {
  const Bytes& input = gzipped();
  for (auto _ : state) {
    const std::uint8_t* trailer = input.data() + input.size() - 4;
    const std::size_t size = trailer[0] | trailer[1] << 8 | trailer[2] << 16 | std::size_t{trailer[3]} << 24;
    std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[size]);
    z_stream stream{};
    inflateInit2(&stream, 16 + MAX_WBITS);
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = output.get();
    stream.avail_out = static_cast<uInt>(size);
    if (inflate(&stream, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate did not finish");
    inflateEnd(&stream);
    benchmark::DoNotOptimize(output.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inflated().size()));
}
BENCHMARK(BM_ZlibIntoTrailerSizedBuffer)->Unit(benchmark::kMillisecond);

void BM_MemcpyOfTheOutput(benchmark::State& state) {
  const Bytes& source = inflated();
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[source.size()]);
    std::memcpy(output.get(), source.data(), source.size());
    benchmark::DoNotOptimize(output.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_MemcpyOfTheOutput)->Unit(benchmark::kMillisecond);

const std::string& source_2mb() {
  static const std::string source = module_source(2u << 20);
  return source;
}

void BM_LuaCompile2MB(benchmark::State& state) {
  const std::string& source = source_2mb();
  lua_State* L = luaL_newstate();
  for (auto _ : state) {
    if (luaL_loadbufferx(L, source.data(), source.size(), "=Bench", "t") != LUA_OK) state.SkipWithError("no compile");
    lua_pop(L, 1);
  }
  lua_close(L);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_LuaCompile2MB)->Unit(benchmark::kMillisecond);

void BM_CheckModuleImage2MB(benchmark::State& state) {
  const std::string& source = source_2mb();
  for (auto _ : state) benchmark::DoNotOptimize(engine::check_module_image(source));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_CheckModuleImage2MB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return halvo::bench::run_with_ratios(argc, argv,
    {{"BM_Decompress", "BM_ZlibIntoTrailerSizedBuffer"},
     {"BM_Decompress", "BM_MemcpyOfTheOutput"},
     {"BM_CheckModuleImage2MB", "BM_LuaCompile2MB"}});
}
