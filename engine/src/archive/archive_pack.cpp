/*
 * Builds one archive from a folder of assets and reports its totals. The asset list comes from the
 * folder's index.json or, without one, from the file names. The entries then pass through path
 * checks, content checks and the zip writer. Nothing replaces the output until the temporary
 * archive has been finished and opened once as an archive. Problems that do not stop the packing
 * are collected as notes, while the others are thrown with the asset or file they concern.
 */
#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/archive.h"
#include "engine/fs.h"
#include "zip_writer.h"

namespace engine {

namespace {

namespace stdfs = std::filesystem;

[[noreturn]] void fail(const std::string& what) { throw FormatError(what); }

// Paths in the archive stay below the folder: relative, no "..", "/" separators.
void check_entry_path(const std::string& entry) {
  if (entry.front() == '/' || entry.find('\\') != std::string::npos) {
    fail("the entry \"" + entry + "\" must be a relative path with \"/\" separators");
  }
  // Whole path parts are compared, so "a..b/c.txt" passes while "a/../c.txt" is refused.
  for (const auto& part : stdfs::path(entry)) {
    if (part == "..") fail("the entry \"" + entry + "\" leaves the folder");
  }
  // pack() writes the index under this name itself, as the first entry; an asset there would be a
  // second entry of the same name.
  if (entry == "index.json") fail("no asset may use index.json as its data");
}

// Up to count bytes from the start of the file.
fs::Bytes leading_bytes(const std::string& path, std::size_t count) {
  std::ifstream file(path, std::ios::binary);
  fs::Bytes bytes(count);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  // A file shorter than count sets the fail and end flags too, so only a failed open or a bad
  // stream counts as an error; gcount() then gives the true length.
  if (!file.is_open() || file.bad()) throw IoError(path + ": cannot be read");
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return bytes;
}

// A dot at the start of any part hides the file: both ".cache/a.txt" and "ui/.a.txt" are hidden.
bool hidden(const std::string& relative) {
  for (const auto& part : stdfs::path(relative)) {
    if (part.string().starts_with(".")) return true;
  }
  return false;
}

// Stands in for a missing index.json. The name is the path without its last extension, the kind
// follows from that extension in lower case: "ui/Menu.PNG" becomes the sprite "ui/Menu". An
// extension other than .json and .png gives Text.
std::vector<ArchiveEntry> entries_from_files(const std::vector<std::string>& files) {
  std::vector<ArchiveEntry> entries;
  std::set<std::string> names;
  for (const std::string& relative : files) {
    stdfs::path path(relative);
    std::string extension = path.extension().string();
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    ArchiveEntry entry;
    entry.name = (path.parent_path() / path.stem()).generic_string();
    entry.kind = extension == ".json" ? AssetKind::Template : extension == ".png" ? AssetKind::Sprite : AssetKind::Text;
    entry.entry = relative;
    // "ui/menu.png" and "ui/menu.json" both give "ui/menu", and a name must stand for one asset.
    if (!names.insert(entry.name).second) fail("two files give the asset name \"" + entry.name + "\"");
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Tries out the data as its kind demands and keeps nothing of the result. An Error raised on the
// way leaves as a FormatError that begins with the asset's name and entry.
void check_data(const ArchiveEntry& entry, const fs::Bytes& bytes) {
  std::string where = "the asset \"" + entry.name + "\" (" + entry.entry + "): ";
  try {
    switch (entry.kind) {
      case AssetKind::Text:
        break;
      case AssetKind::Template: {
        // Component types are only known where the game runs: the shape is checked here.
        rapidjson::Document document;
        // The iterative parser keeps its state on the heap, so deeply nested JSON cannot exhaust
        // the call stack. The length is passed because the bytes carry no terminating zero.
        document.Parse<rapidjson::kParseIterativeFlag>(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (document.HasParseError()) fail("not valid JSON");
        // The order matters: HasMember may only be asked of an object, and operator[] only for a
        // member that exists.
        bool named = document.IsObject() && document.HasMember("name") && document["name"].IsString();
        if (!named) fail("a template must be one object with a text \"name\"");
        break;
      }
      case AssetKind::Texture:
        // A player decodes the pixels when they are first used; here they are decoded now.
        Texture2D::from_png(entry.name, bytes)->pixels();
        break;
      case AssetKind::Sprite: {
        std::shared_ptr<Texture2D> texture = Texture2D::from_png(entry.name, bytes);
        texture->pixels();
        Rect rect = entry.rect;
        // A rect without a positive width and height is not tried as a sprite; the image itself
        // has been decoded by then.
        if (rect.width > 0 && rect.height > 0) Sprite::create(texture, rect, entry.pivot);
        break;
      }
    }
  } catch (const Error& error) {
    fail(where + error.what());
  }
}

PackedArchive pack(const std::string& source_folder, const std::string& output, std::vector<std::string>& notes,
                   const PackProgress& progress) {
  // The weakly canonical form also works for an output that does not exist yet. It lets the loop
  // recognise an earlier archive lying inside the source folder, which would otherwise be packed
  // into the new one.
  std::string output_path = stdfs::weakly_canonical(output).string();
  std::vector<std::string> files;
  for (const std::string& file : fs::list_files_recursive(source_folder)) {
    if (stdfs::weakly_canonical(file).string() == output_path) continue;
    std::string relative = stdfs::relative(file, source_folder).generic_string();
    // The index is not copied: it is parsed below, when present, and written anew from the asset
    // list.
    if (relative == "index.json") continue;
    if (hidden(relative)) {
      notes.push_back("left out the hidden file " + relative);
      continue;
    }
    files.push_back(relative);
  }

  std::string index_path = source_folder + "/index.json";
  PackedArchive packed;
  if (fs::file_exists(index_path)) {
    packed.assets = parse_archive_index(fs::read_all_text(index_path));
  } else {
    packed.assets = entries_from_files(files);
  }
  if (packed.assets.empty()) fail("no assets to pack");

  // Each entry once, in the index's order: two assets may share one.
  std::vector<const ArchiveEntry*> to_pack;
  // Holds entry paths, not asset names. It removes duplicates from to_pack and afterwards shows
  // which files no asset uses. The pointers in to_pack refer into packed.assets, which must not
  // grow or shrink until the writing loop is done.
  std::set<std::string> named;
  for (const ArchiveEntry& entry : packed.assets) {
    check_entry_path(entry.entry);
    if (std::any_of(entry.name.begin(), entry.name.end(), [](unsigned char c) { return std::isupper(c); })) {
      notes.push_back("the asset name \"" + entry.name + "\" has capitals; the shell's loader asks in lower case");
    }
    if (named.insert(entry.entry).second) to_pack.push_back(&entry);
  }
  // Without an index.json each file has its own asset, so this adds notes only when an index was
  // read.
  for (const std::string& file : files) {
    if (!named.count(file)) notes.push_back("left out " + file + ", which index.json does not name");
  }

  ZipWriter writer(output);
  const std::string index = write_archive_index(packed.assets);
  const std::span<const std::uint8_t> index_bytes(reinterpret_cast<const std::uint8_t*>(index.data()), index.size());
  writer.add_bytes("index.json", index_bytes, method_for(index_bytes));
  // The totals start with the index: its size counts as input and it is the first entry.
  packed.bytes_in = index.size();
  packed.entries = 1;
  for (const ArchiveEntry* entry : to_pack) {
    std::string path = source_folder + "/" + entry->entry;
    if (!fs::file_exists(path)) {
      fail("the asset \"" + entry->name + "\" names the missing file " + entry->entry);
    }
    // For text this is the only size check here, as just its start is read; for the other kinds it
    // comes before the whole file is loaded.
    const std::uint64_t size = stdfs::file_size(path);
    if (size > kMaxArchiveEntryBytes) {
      fail("the asset \"" + entry->name + "\" (" + entry->entry + "): more bytes than an archive entry may hold");
    }
    // Text is packed as it is, so only its start is read here; the rest is
    // read once, by libzip, as it writes.
    const bool image = entry->kind == AssetKind::Sprite || entry->kind == AssetKind::Texture;
    const bool text = entry->kind == AssetKind::Text;
    const fs::Bytes bytes = text ? leading_bytes(path, kMethodProbeBytes) : fs::read_all_bytes(path, kMaxArchiveEntryBytes);
    if (!text) check_data(*entry, bytes);
    // Images are stored because PNG data is already deflated. For the rest method_for decides,
    // from the first bytes of a text or the whole of a template. The checks on the data come
    // first, so a bad asset stops the packing before it is added.
    writer.add_file(entry->entry, path, image ? ZipMethod::Store : method_for(bytes));
    packed.bytes_in += size;
    ++packed.entries;
    // The index counts on both sides: with three files the calls report 2/4, 3/4 and 4/4.
    if (progress) progress("checking the assets", static_cast<double>(packed.entries) / static_cast<double>(to_pack.size() + 1));
  }
  packed.bytes_out = writer.finish([&](double done) {
    if (progress) progress("writing the archive", done);
  });
  // What the loader will see, before it replaces anything.
  AssetArchive::open_or_throw(writer.temporary_path());
  // Reached only when the finished temporary file could be opened; an exception before this line
  // leaves without a commit.
  writer.commit();
  return packed;
}

}  // namespace

// The folder is put in front of FormatError messages here, so the code below need not know it.
// Notes added before a failure stay in the caller's vector.
PackedArchive pack_archive_folder(const std::string& source_folder, const std::string& output,
                                  std::vector<std::string>& notes, const PackProgress& progress) {
  if (!fs::directory_exists(source_folder)) throw IoError(source_folder + ": no such folder");
  try {
    return pack(source_folder, output, notes, progress);
  } catch (const FormatError& error) {
    throw FormatError(source_folder + ": " + error.what());
  }
}

}  // namespace engine
