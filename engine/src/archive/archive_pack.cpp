#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "engine/archive.h"
#include "engine/fs.h"

namespace engine {

namespace {

namespace stdfs = std::filesystem;

[[noreturn]] void fail(const std::string& what) { throw FormatError(what); }

// Paths in the archive stay below the folder: relative, no "..", "/" separators.
void check_entry_path(const std::string& entry) {
  if (entry.front() == '/' || entry.find('\\') != std::string::npos) {
    fail("the entry \"" + entry + "\" must be a relative path with \"/\" separators");
  }
  for (const auto& part : stdfs::path(entry)) {
    if (part == "..") fail("the entry \"" + entry + "\" leaves the folder");
  }
  if (entry == "index.json") fail("no asset may use index.json as its data");
}

bool hidden(const std::string& relative) {
  for (const auto& part : stdfs::path(relative)) {
    if (part.string().starts_with(".")) return true;
  }
  return false;
}

std::vector<ArchiveEntry> entries_from_files(const std::vector<std::string>& files) {
  std::vector<ArchiveEntry> entries;
  std::set<std::string> names;
  for (const std::string& relative : files) {
    stdfs::path path(relative);
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    ArchiveEntry entry;
    entry.name = (path.parent_path() / path.stem()).generic_string();
    entry.kind = extension == ".json" ? AssetKind::Template : extension == ".png" ? AssetKind::Sprite : AssetKind::Text;
    entry.entry = relative;
    if (!names.insert(entry.name).second) fail("two files give the asset name \"" + entry.name + "\"");
    entries.push_back(std::move(entry));
  }
  return entries;
}

void check_data(const ArchiveEntry& entry, const fs::Bytes& bytes) {
  std::string where = "the asset \"" + entry.name + "\" (" + entry.entry + "): ";
  if (bytes.size() > kMaxArchiveEntryBytes) fail(where + "more bytes than an archive entry may hold");
  try {
    switch (entry.kind) {
      case AssetKind::Text:
        break;
      case AssetKind::Template: {
        // Component types are only known where the game runs: the shape is checked here.
        rapidjson::Document document;
        document.Parse<rapidjson::kParseIterativeFlag>(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (document.HasParseError()) fail("not valid JSON");
        bool named = document.IsObject() && document.HasMember("name") && document["name"].IsString();
        if (!named) fail("a template must be one object with a text \"name\"");
        break;
      }
      case AssetKind::Texture:
        Texture2D::from_png(entry.name, bytes);
        break;
      case AssetKind::Sprite: {
        std::shared_ptr<Texture2D> texture = Texture2D::from_png(entry.name, bytes);
        Rect rect = entry.rect;
        if (rect.width > 0 && rect.height > 0) Sprite::create(texture, rect, entry.pivot);
        break;
      }
    }
  } catch (const Error& error) {
    fail(where + error.what());
  }
}

}  // namespace

std::vector<ArchiveEntry> pack_archive_folder(const std::string& source_folder, const std::string& output,
                                              std::vector<std::string>& notes) {
  if (!fs::directory_exists(source_folder)) throw IoError(source_folder + ": no such folder");
  std::string output_path = stdfs::weakly_canonical(output).string();
  std::vector<std::string> files;
  for (const std::string& file : fs::list_files_recursive(source_folder)) {
    if (stdfs::weakly_canonical(file).string() == output_path) continue;
    std::string relative = stdfs::relative(file, source_folder).generic_string();
    if (relative == "index.json") continue;
    if (hidden(relative)) {
      notes.push_back("left out the hidden file " + relative);
      continue;
    }
    files.push_back(relative);
  }

  std::string index_path = source_folder + "/index.json";
  std::vector<ArchiveEntry> entries;
  if (fs::file_exists(index_path)) {
    try {
      entries = parse_archive_index(fs::read_all_text(index_path));
    } catch (const FormatError& error) {
      fail(source_folder + "/" + error.what());
    }
  } else {
    entries = entries_from_files(files);
  }
  if (entries.empty()) fail(source_folder + ": no assets to pack");

  std::vector<ZipFile> zip_files{{"index.json", {}}};
  std::set<std::string> packed;
  for (const ArchiveEntry& entry : entries) {
    check_entry_path(entry.entry);
    if (std::any_of(entry.name.begin(), entry.name.end(), [](unsigned char c) { return std::isupper(c); })) {
      notes.push_back("the asset name \"" + entry.name + "\" has capitals; the shell's loader asks in lower case");
    }
    if (!packed.insert(entry.entry).second) continue;  // two assets may share one entry
    std::string path = source_folder + "/" + entry.entry;
    if (!fs::file_exists(path)) fail(source_folder + ": the asset \"" + entry.name + "\" names the missing file " + entry.entry);
    fs::Bytes bytes = fs::read_all_bytes(path);
    check_data(entry, bytes);
    zip_files.push_back({entry.entry, std::move(bytes)});
  }
  for (const std::string& file : files) {
    if (!packed.count(file)) notes.push_back("left out " + file + ", which index.json does not name");
  }
  std::string index = write_archive_index(entries);
  zip_files.front().bytes.assign(index.begin(), index.end());
  write_zip(output, zip_files);
  AssetArchive::open_or_throw(output);
  return entries;
}

}  // namespace engine
