#include "engine/archive.h"
#include "engine/bytes.h"

#include <zip.h>
#include <zlib.h>

#include <atomic>

#include "engine/frame_loop.h"
#include "engine/player.h"
#include "engine/workers.h"
#include "zip_layout.h"

namespace engine {

struct AssetArchive::Zip {
  explicit Zip(zip_t* opened) : handle(opened) {}
  ~Zip() { zip_discard(handle); }
  Zip(const Zip&) = delete;
  Zip& operator=(const Zip&) = delete;
  zip_t* handle;
};

namespace {

// Runs work on a worker thread and ends on the main thread, in the delivery
// phase after the work is done.
template <class T>
Task<T> on_worker(std::function<T()> work) {
  struct State {
    std::atomic<bool> done{false};
    std::optional<T> value;
    std::exception_ptr failure;
  };
  auto state = std::make_shared<State>();
  FrameLoop& loop = player().loop();
  player().workers().run([state, work = std::move(work), &loop] {
    try {
      state->value.emplace(work());
    } catch (...) {
      state->failure = std::current_exception();
    }
    loop.post([state] { state->done.store(true, std::memory_order_release); });
  });
  // Named first: g++ 12 destroys a capturing lambda temporary in a co_await operand twice.
  std::function<bool()> finished = [state] { return state->done.load(std::memory_order_acquire); };
  co_await loop.when(std::move(finished), true);
  if (state->failure) std::rethrow_exception(state->failure);
  co_return std::move(*state->value);
}

// The entry's bytes, read to the size the directory claims and no further,
// then checked against that size and the CRC.
engine::Bytes read_checked(zip_t* zip, const std::string& entry_name, std::uint64_t limit,
                                       const std::string& archive) {
  auto fail = [&](const std::string& what) { return FormatError(archive + ": entry \"" + entry_name + "\" " + what); };
  zip_int64_t index = zip_name_locate(zip, entry_name.c_str(), 0);
  if (index < 0) throw fail("is missing");
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &stat) != 0) throw fail("cannot be read");
  if (!(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_CRC)) throw fail("has no size or CRC");
  if (stat.size > limit) throw fail("claims " + std::to_string(stat.size) + " bytes, more than allowed");
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) throw fail("is encrypted");
  zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
  if (!file) throw fail(std::string("cannot be opened: ") + zip_strerror(zip));
  engine::Bytes bytes;
  std::uint8_t chunk[64 * 1024];
  bool failed = false;
  // One byte past the claim is enough to catch data longer than claimed.
  while (bytes.size() <= stat.size) {
    zip_int64_t got = zip_fread(file, chunk, sizeof chunk);
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  std::string reason = failed ? zip_file_strerror(file) : "";
  zip_fclose(file);
  if (failed) throw fail("is damaged: " + reason);
  if (bytes.size() != stat.size) throw fail("does not hold the size its directory claims");
  uLong crc = crc32_z(crc32_z(0L, Z_NULL, 0), bytes.data(), bytes.size());
  if (crc != stat.crc) throw fail("fails its CRC check");
  return bytes;
}

std::shared_ptr<Texture2D> texture_from(const ArchiveEntry& entry, const engine::Bytes& bytes) {
  return Texture2D::from_png(entry.name, bytes);
}

void destroy_loaded(Object& object) {
  if (auto* game_object = dynamic_cast<GameObject*>(&object)) {
    if (Scene* scene = game_object->scene()) {
      scene->destroy(*game_object);
    } else {
      player().scene().destroy(*game_object);
    }
  } else if (auto* asset = dynamic_cast<Asset*>(&object)) {
    asset->destroy();
  }
}

}  // namespace

AssetArchive::AssetArchive(std::string path, std::unique_ptr<Zip> zip, std::vector<ArchiveEntry> entries)
    : path_(std::move(path)), zip_(std::move(zip)), entries_(std::move(entries)) {}

AssetArchive::~AssetArchive() = default;

std::shared_ptr<AssetArchive> AssetArchive::open_or_throw(const std::string& path) {
  int error_code = 0;
  zip_t* handle = nullptr;
  {
    // libzip converts entry times with mktime, whose time-zone state is
    // guarded inside the C library where ThreadSanitizer cannot see it.
    static std::mutex open_mutex;
    std::lock_guard lock(open_mutex);
    handle = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error_code);
  }
  if (!handle) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (error_code == ZIP_ER_NOENT || error_code == ZIP_ER_OPEN || error_code == ZIP_ER_READ) {
      throw IoError(path + ": " + message);
    }
    throw FormatError(path + ": no valid zip file: " + message);
  }
  auto zip = std::make_unique<Zip>(handle);
  check_zip_layout(path);
  engine::Bytes index = read_checked(handle, "index.json", kMaxArchiveIndexBytes, path);
  std::vector<ArchiveEntry> entries;
  try {
    entries = parse_archive_index(std::string_view(reinterpret_cast<const char*>(index.data()), index.size()));
  } catch (const FormatError& error) {
    throw FormatError(path + ": " + error.what());
  }
  for (const ArchiveEntry& entry : entries) {
    zip_int64_t at = zip_name_locate(handle, entry.entry.c_str(), 0);
    zip_stat_t stat;
    if (at < 0 || zip_stat_index(handle, static_cast<zip_uint64_t>(at), 0, &stat) != 0) {
      throw FormatError(path + ": the asset \"" + entry.name + "\" names the missing entry \"" + entry.entry + "\"");
    }
    if (stat.size > kMaxArchiveEntryBytes) {
      throw FormatError(path + ": the entry \"" + entry.entry + "\" claims more bytes than allowed");
    }
  }
  return std::shared_ptr<AssetArchive>(new AssetArchive(path, std::move(zip), std::move(entries)));
}

std::shared_ptr<AssetArchive> AssetArchive::open(const std::string& path) {
  try {
    return open_or_throw(path);
  } catch (const FormatError&) {
    return nullptr;
  } catch (const IoError&) {
    return nullptr;
  }
}

Task<std::shared_ptr<AssetArchive>> AssetArchive::open_async(std::string path) {
  return on_worker<std::shared_ptr<AssetArchive>>([path = std::move(path)] { return open(path); });
}

bool AssetArchive::contains(std::string_view name) const { return find(name) != nullptr; }

const ArchiveEntry* AssetArchive::find(std::string_view name) const {
  for (const ArchiveEntry& entry : entries_) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::shared_ptr<Object> AssetArchive::kept(std::string_view name) const {
  auto found = loaded_.find(name);
  return found == loaded_.end() ? nullptr : found->second;
}

void AssetArchive::check_usable() const {
  if (released_) throw Error("the asset archive \"" + path_ + "\" has been released");
}

AssetArchive::Decoded AssetArchive::decode(const ArchiveEntry& entry) {
  Decoded decoded;
  {
    std::lock_guard lock(zip_mutex_);
    if (!zip_) throw Error("the asset archive \"" + path_ + "\" has been released");
    decoded.bytes = read_checked(zip_->handle, entry.entry, kMaxArchiveEntryBytes, path_);
  }
  try {
    switch (entry.kind) {
      case AssetKind::Template:
        break;
      case AssetKind::Text:
        decoded.asset = std::make_shared<TextAsset>(entry.name, std::move(decoded.bytes));
        break;
      case AssetKind::Texture:
        decoded.asset = texture_from(entry, decoded.bytes);
        break;
      case AssetKind::Sprite: {
        std::shared_ptr<Texture2D> texture = texture_from(entry, decoded.bytes);
        Rect rect = entry.rect;
        if (rect.width <= 0 || rect.height <= 0) {
          rect = {0.0f, 0.0f, static_cast<float>(texture->width()), static_cast<float>(texture->height())};
        }
        decoded.asset = Sprite::create(std::move(texture), rect, entry.pivot);
        break;
      }
    }
  } catch (const ArgumentOutOfRangeError& error) {
    throw FormatError(path_ + ": the sprite \"" + entry.name + "\": " + error.what());
  } catch (const FormatError& error) {
    throw FormatError(path_ + ": " + error.what());
  }
  return decoded;
}

std::shared_ptr<Object> AssetArchive::finish(const ArchiveEntry& entry, Decoded decoded) {
  check_usable();
  // A load that ended first, asynchronous or not, has already kept its object.
  if (std::shared_ptr<Object> earlier = kept(entry.name)) return earlier;
  std::shared_ptr<Object> asset = std::move(decoded.asset);
  if (entry.kind == AssetKind::Template) {
    std::string_view json(reinterpret_cast<const char*>(decoded.bytes.data()), decoded.bytes.size());
    std::vector<std::shared_ptr<GameObject>> roots = parse_objects(json, path_ + ": " + entry.entry);
    if (roots.size() != 1) {
      throw FormatError(path_ + ": the template \"" + entry.name + "\" must hold exactly one root object");
    }
    roots.front()->set_name(entry.name);
    asset = roots.front();
  }
  loaded_.emplace(entry.name, asset);
  return asset;
}

std::shared_ptr<Object> AssetArchive::load(std::string_view name) {
  check_usable();
  const ArchiveEntry* entry = find(name);
  if (!entry) return nullptr;
  if (std::shared_ptr<Object> earlier = kept(name)) return earlier;
  return finish(*entry, decode(*entry));
}

Task<std::shared_ptr<Object>> AssetArchive::load_async(std::string name) {
  check_usable();
  const ArchiveEntry* entry = find(name);
  if (!entry) co_return nullptr;
  if (std::shared_ptr<Object> earlier = kept(name)) co_return earlier;
  std::shared_ptr<AssetArchive> self = shared_from_this();
  std::function<Decoded()> work = [self, entry] { return self->decode(*entry); };
  Decoded decoded = co_await on_worker<Decoded>(std::move(work));
  co_return finish(*entry, std::move(decoded));
}

Task<void> AssetArchive::unload_async(bool unload_loaded_objects) {
  if (released_) co_return;
  released_ = true;
  std::shared_ptr<AssetArchive> self = shared_from_this();
  std::function<bool()> close = [self] {
    std::lock_guard lock(self->zip_mutex_);
    self->zip_.reset();
    return true;
  };
  co_await on_worker<bool>(std::move(close));
  std::map<std::string, std::shared_ptr<Object>, std::less<>> loaded = std::move(loaded_);
  loaded_.clear();
  if (unload_loaded_objects) {
    for (const auto& [name, object] : loaded) destroy_loaded(*object);
  }
}

}  // namespace engine
