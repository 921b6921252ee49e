// Asset archives beside their references, each pair interleaved on the same
// file; medians compared with the goals:
//   open of 10 and of 10,000 entries   vs libzip's zip_open without ZIP_CHECKCONS   at 1.5x or less
//   a load of 64 KB and 4 MB of text   vs reading and inflating the same deflate stream with zlib   1.2x
//   a stored PNG's entry read (what a texture load reads before it decodes)   vs a raw read of the PNG   2x
//   bench_archive [--rounds=N] [--only=TEXT]   (N rounds for every pair; only the pairs whose name holds TEXT)
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive.h"
#include "engine/fs.h"
#include "engine/player.h"
#include "bench_options.h"
#include "ratio_reporter.h"

namespace {

namespace bench = halvo::bench;
namespace stdfs = std::filesystem;
using engine::Bytes;

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "archive_bench: %s\n", what);
    std::exit(1);
  }
}

// Text that deflates about as well as the help texts and templates do.
Bytes text_of(std::size_t size) {
  static const char* const words[] = {"the", "boot", "loads", "its", "archive", "and", "screen", "of", "help",
                                      "text", "while", "each", "stage", "waits", "for", "update", "finish"};
  Bytes text;
  text.reserve(size + 16);
  std::uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1664525u + 1013904223u;
    const char* word = words[(state >> 16) % std::size(words)];
    text.insert(text.end(), word, word + std::strlen(word));
    text.push_back((state >> 8) % 11 == 0 ? '\n' : ' ');
  }
  text.resize(size);
  return text;
}

Bytes raw_deflate(const Bytes& input) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  Bytes output(deflateBound(&stream, input.size()));
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  check(deflate(&stream, Z_FINISH) == Z_STREAM_END, "deflate did not finish");
  output.resize(stream.total_out);
  deflateEnd(&stream);
  return output;
}

// The reference of a load: the deflate stream read whole from its file and
// inflated into a buffer of the known size.
void read_and_inflate(const std::string& file, std::size_t size) {
  Bytes input = engine::fs::read_all_bytes(file);
  Bytes output(size);
  z_stream stream{};
  inflateInit2(&stream, -MAX_WBITS);
  stream.next_in = input.data();
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  const int status = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  check(status == Z_STREAM_END && stream.total_out == size, "inflate gave another size");
}

// Noise pixels, so the PNG is as large as a background texture's.
Bytes noisy_png(int width, int height) {
  Bytes pixels(static_cast<std::size_t>(width) * height * 4);
  std::uint32_t state = 99;
  for (std::uint8_t& byte : pixels) byte = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  return engine::Texture2D("bg", width, height, std::move(pixels)).to_png();
}

// The page cache keeps a file in the pieces it was written in, and a read
// of many small ones is slower: libzip writes 4 KiB at a time, the raw file
// is written whole. Both leave the cache, so each comes back as a file read
// from storage does, as an installed archive is.
void read_as_from_storage(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  check(fd >= 0 && ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0,
        "cannot drop a file from the page cache");
  ::close(fd);
}

engine::ZipFile file_of(std::string name, std::string_view text) { return {std::move(name), {text.begin(), text.end()}}; }

class Files {
 public:
  Files() : root_(stdfs::temp_directory_path() / ("halvo-archive-bench-" + std::to_string(::getpid()))) {
    stdfs::create_directories(root_ / "packaged");
    engine::PlayerSettings settings;
    settings.packaged_data_folder = (root_ / "packaged").string();
    settings.data_folder = (root_ / "data").string();
    settings.console_log = false;
    player_ = std::make_unique<engine::Player>(settings);
  }
  ~Files() {
    player_.reset();
    stdfs::remove_all(root_);
  }
  std::string path(const std::string& name) const { return (root_ / name).string(); }

  // An archive of count small text assets.
  std::string many(int count) const {
    std::vector<engine::ArchiveEntry> assets;
    std::vector<engine::ZipFile> files{{"index.json", {}}};
    for (int i = 0; i < count; ++i) {
      const std::string name = "help/text" + std::to_string(i);
      assets.push_back({name, engine::AssetKind::Text, name + ".txt"});
      files.push_back(file_of(name + ".txt", "help text number " + std::to_string(i)));
    }
    const std::string index = engine::write_archive_index(assets);
    files.front().bytes.assign(index.begin(), index.end());
    const std::string file = path("many" + std::to_string(count) + ".ab");
    engine::write_zip(file, files);
    return file;
  }

 private:
  stdfs::path root_;
  std::unique_ptr<engine::Player> player_;
};

void compare_open(const Files& files, int count, const std::string& name, int rounds) {
  const std::string file = files.many(count);
  check(engine::AssetArchive::open(file) != nullptr, "the archive does not open");
  bench::compare_interleaved(
      name, bench::timed([&] {
        check(engine::AssetArchive::open(file) != nullptr, "the archive does not open");
      }),
      "libzip's zip_open", bench::timed([&] {
        int error = 0;
        zip_t* zip = zip_open(file.c_str(), ZIP_RDONLY, &error);
        check(zip != nullptr, "libzip does not open the archive");
        zip_discard(zip);
      }),
      {1.5, "at 1.5 or less"}, rounds);
}

void compare_load(const Files& files, std::size_t size, const std::string& name, int rounds) {
  const Bytes text = text_of(size);
  const std::string index = engine::write_archive_index({{"alltext", engine::AssetKind::Text, "alltext.txt"}});
  const std::string archive = files.path("text" + std::to_string(size) + ".ab");
  engine::write_zip(archive, {file_of("index.json", index), {"alltext.txt", text}});
  const std::string stream = files.path("text" + std::to_string(size) + ".deflate");
  engine::fs::write_all_bytes(stream, raw_deflate(text));
  bench::compare_interleaved(
      name,
      [&] {
        // A fresh archive each time, so the load reads its entry instead of
        // giving the object it kept.
        auto opened = engine::AssetArchive::open(archive);
        check(opened != nullptr, "the archive does not open");
        bench::Stopwatch watch;
        auto asset = std::dynamic_pointer_cast<engine::TextAsset>(opened->load("alltext"));
        const double nanoseconds = watch.stop();
        check(asset && asset->bytes().size() == size, "the load gave another text");
        return nanoseconds;
      },
      "reading and inflating its deflate stream with zlib", bench::timed([&] { read_and_inflate(stream, size); }),
      {1.2, "at 1.2 or less"}, rounds);
}

// A PNG of 512 x 512 noise pixels: about 1 MB.
void compare_png(const Files& files, const std::string& name, int rounds) {
  const Bytes png = noisy_png(512, 512);
  const std::string index = engine::write_archive_index({{"bg", engine::AssetKind::Texture, "bg.png"}});
  const std::string source = files.path("png");
  stdfs::create_directories(source);
  engine::fs::write_all_text(source + "/index.json", index);
  engine::fs::write_all_bytes(source + "/bg.png", png);
  std::vector<std::string> notes;
  const std::string archive_file = files.path("png.ab");
  engine::pack_archive_folder(source, archive_file, notes);
  const std::string plain = source + "/bg.png";
  read_as_from_storage(archive_file);
  read_as_from_storage(plain);
  auto archive = engine::AssetArchive::open(archive_file);
  check(archive && archive->read_entry("bg.png") == png, "the PNG does not read back");
  bench::compare_interleaved(
      name,
      bench::timed([&] { check(archive->read_entry("bg.png").size() == png.size(), "short read"); }),
      "a raw read of the PNG", bench::timed([&] { check(engine::fs::read_all_bytes(plain).size() == png.size(), "short read"); }),
      {2.0, "at 2 or less"}, rounds);
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options;
  try {
    options = bench::parse_options(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "archive_bench: %s\n", failure.what());
    return 2;
  }
  Files files;
  struct Pair {
    std::string name;
    int rounds;
    std::function<void(const std::string& name, int rounds)> run;
  };
  auto open = [&](int count) {
    return Pair{"open of " + std::to_string(count) + " entries", count < 1000 ? 2001 : 31,
                [&files, count](const std::string& name, int rounds) { compare_open(files, count, name, rounds); }};
  };
  auto load = [&](std::size_t size) {
    return Pair{"load of " + std::to_string(size >> 10) + " KB of text", size < (1 << 20) ? 501 : 31,
                [&files, size](const std::string& name, int rounds) { compare_load(files, size, name, rounds); }};
  };
  const std::vector<Pair> pairs{
      open(10), open(10000), load(64 << 10), load(4 << 20),
      {"stored PNG of 1 MB read from its archive", 301,
       [&files](const std::string& name, int rounds) { compare_png(files, name, rounds); }}};
  std::printf("interleaved rounds; medians\n");
  for (const Pair& pair : pairs) {
    if (options.wanted(pair.name)) pair.run(pair.name, options.rounds_or(pair.rounds));
  }
  return 0;
}
