/*
 * Opens an asset archive, a zip with an index.json, and turns its entries into engine objects.
 * Opening reads and checks the index against the zip; a load then looks the name up in the index,
 * decodes the entry's bytes, and finishes by keeping the object in loaded_, so later loads of that
 * name share it. The synchronous calls do all of this on the calling thread, while the
 * asynchronous ones hand reading and decoding to a worker and finish after the await. Unloading
 * marks the archive released first, then drops the zip and the kept objects.
 */
#include "engine/archive.h"

#include <atomic>
#include <filesystem>

#include "engine/frame_loop.h"
#include "engine/log.h"
#include "engine/player.h"
#include "archive_index.h"
#include "engine/workers.h"
#include "zip_reader.h"

namespace engine {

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
  // Shared by the awaiting coroutine and the worker's lambda, so it lasts until both have let go
  // of it.
  auto state = std::make_shared<State>();
  FrameLoop& loop = player().loop();
  player().workers().run([state, work = std::move(work), &loop]() mutable {
    try {
      // The result is written before the post that sets done, so the coroutine never reads a
      // half-made value. Anything thrown is caught below and travels in failure instead of
      // reaching the pool's own handler.
      state->value.emplace(work());
    } catch (...) {
      state->failure = std::current_exception();
    }
    // The worker lets go of the state as it hands it over, so the failure is
    // freed on the main thread, never here while the main thread reads it.
    loop.post([state = std::move(state)] { state->done.store(true, std::memory_order_release); });
  });
  // Named first: g++ 12 destroys a capturing lambda temporary in a co_await operand twice.
  std::function<bool()> finished = [state] { return state->done.load(std::memory_order_acquire); };
  co_await loop.when(std::move(finished), true);
  if (state->failure) std::rethrow_exception(state->failure);
  co_return std::move(*state->value);
}

// The shell reports only that an archive did not open; this says why. A
// missing file needs no reason: there was nothing to refuse.
void warn_refused(const std::string& path, const Error& error) {
  // The error_code overload does not throw: a path that cannot be examined counts as missing and
  // gives no warning.
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) return;
  player().log().warning(std::string("cannot open the asset archive ") + error.what());
}

void destroy_loaded(Object& object) {
  if (auto* game_object = dynamic_cast<GameObject*>(&object)) {
    if (Scene* scene = game_object->scene()) {
      scene->destroy(*game_object);
    } else {
      // An object that belongs to no scene still has to be destroyed through one, so the player's
      // scene does it.
      player().scene().destroy(*game_object);
    }
  } else if (auto* asset = dynamic_cast<Asset*>(&object)) {
    asset->destroy();
  }
}

}  // namespace

AssetArchive::AssetArchive(std::string path, std::shared_ptr<const ZipReader> zip,
                           std::unique_ptr<const ArchiveIndex> index)
    : path_(std::move(path)), zip_(std::move(zip)), index_(std::move(index)) {}

// Defined here because destroying the unique_ptr needs the complete ArchiveIndex.
AssetArchive::~AssetArchive() = default;

std::shared_ptr<AssetArchive> AssetArchive::open_or_throw(const std::string& path) {
  auto zip = std::make_shared<const ZipReader>(path);
  engine::Bytes text = zip->read("index.json", kMaxArchiveIndexBytes);
  std::unique_ptr<ArchiveIndex> index;
  try {
    index = std::make_unique<ArchiveIndex>(read_archive_index(std::move(text)));
  } catch (const FormatError& error) {
    throw FormatError(path + ": " + error.what());
  }
  // Each search is given the position after the last match: after a match at 4, the next call gets
  // 5. An archive whose entries follow the index order is thus met in step.
  std::uint32_t next = 0;
  for (const IndexedAsset& asset : index->assets) {
    const std::optional<std::uint32_t> found = zip->find(asset.entry, next);
    if (!found) {
      throw FormatError(path + ": the asset \"" + std::string(asset.name) + "\" names the missing entry \"" +
                        std::string(asset.entry) + "\"");
    }
    next = *found + 1;
    // One oversized entry refuses the whole archive at opening. read_checked passes the same limit
    // again when the bytes are really read.
    if (zip->claimed_size(*found) > kMaxArchiveEntryBytes) {
      throw FormatError(path + ": the entry \"" + std::string(asset.entry) + "\" claims more bytes than allowed");
    }
  }
  return std::shared_ptr<AssetArchive>(new AssetArchive(path, std::move(zip), std::move(index)));
}

// Format and I/O failures become a warning and null; any other exception passes through to the
// caller.
std::shared_ptr<AssetArchive> AssetArchive::open(const std::string& path) {
  try {
    return open_or_throw(path);
  } catch (const FormatError& error) {
    warn_refused(path, error);
  } catch (const IoError& error) {
    warn_refused(path, error);
  }
  return nullptr;
}

Task<std::shared_ptr<AssetArchive>> AssetArchive::open_async(std::string path) {
  // Runs open_or_throw rather than open, so a failure is rethrown at the await and the warning is
  // logged from there, not on the worker. The path is copied because the handlers below still need
  // it.
  std::function<std::shared_ptr<AssetArchive>()> work = [path] { return open_or_throw(path); };
  try {
    co_return co_await on_worker<std::shared_ptr<AssetArchive>>(std::move(work));
  } catch (const FormatError& error) {
    warn_refused(path, error);
  } catch (const IoError& error) {
    warn_refused(path, error);
  }
  co_return nullptr;
}

std::vector<ArchiveEntry> AssetArchive::entries() const { return index_->entries(); }

bool AssetArchive::contains(std::string_view name) const { return find(name) != nullptr; }

const IndexedAsset* AssetArchive::find(std::string_view name) const {
  return index_->find(name);
}

std::shared_ptr<Object> AssetArchive::kept(std::string_view name) const {
  auto found = loaded_.find(name);
  return found == loaded_.end() ? nullptr : found->second;
}

void AssetArchive::check_usable() const {
  if (released_) throw Error("the asset archive \"" + path_ + "\" has been released");
}

engine::Bytes AssetArchive::read_entry(std::string_view entry) const {
  check_usable();
  return read_checked(entry);
}

engine::Bytes AssetArchive::read_checked(std::string_view entry) const {
  // Only the pointer is copied under the lock. The read then runs unlocked, and an unload that
  // resets zip_ meanwhile cannot free the reader under it.
  std::shared_ptr<const ZipReader> zip;
  {
    std::lock_guard lock(zip_mutex_);
    zip = zip_;
  }
  if (!zip) throw Error("the asset archive \"" + path_ + "\" has been released");
  return zip->read(entry, kMaxArchiveEntryBytes);
}

// May run on a worker, so it leaves loaded_ alone and tests zip_ through read_checked rather than
// released_. A template keeps its raw bytes, which finish parses into objects.
AssetArchive::Decoded AssetArchive::decode(const IndexedAsset& asset) {
  const std::string name(asset.name);
  Decoded decoded;
  decoded.bytes = read_checked(asset.entry);
  try {
    switch (asset.kind) {
      case AssetKind::Template:
        break;
      case AssetKind::Text:
        decoded.asset = std::make_shared<TextAsset>(name, std::move(decoded.bytes));
        break;
      case AssetKind::Texture:
        decoded.asset = Texture2D::from_png(name, std::move(decoded.bytes));
        break;
      case AssetKind::Sprite: {
        std::shared_ptr<Texture2D> texture = Texture2D::from_png(name, std::move(decoded.bytes));
        Rect rect = asset.rect;
        // A rect without a positive size means the whole texture: a 64 by 32 image gives {0, 0,
        // 64, 32}.
        if (rect.width <= 0 || rect.height <= 0) {
          rect = {0.0f, 0.0f, static_cast<float>(texture->width()), static_cast<float>(texture->height())};
        }
        decoded.asset = Sprite::create(std::move(texture), rect, asset.pivot);
        break;
      }
    }
  } catch (const ArgumentOutOfRangeError& error) {
    throw FormatError(path_ + ": the sprite \"" + name + "\": " + error.what());
  } catch (const FormatError& error) {
    throw FormatError(path_ + ": " + error.what());
  }
  return decoded;
}

std::shared_ptr<Object> AssetArchive::finish(const IndexedAsset& asset, Decoded decoded) {
  // Checked again because an unload may have begun while load_async was waiting for its worker.
  check_usable();
  // A load that ended first, asynchronous or not, has already kept its object.
  if (std::shared_ptr<Object> earlier = kept(asset.name)) return earlier;
  std::shared_ptr<Object> object = std::move(decoded.asset);
  if (asset.kind == AssetKind::Template) {
    std::string_view json(reinterpret_cast<const char*>(decoded.bytes.data()), decoded.bytes.size());
    std::vector<std::shared_ptr<GameObject>> roots = parse_objects(json, path_ + ": " + std::string(asset.entry));
    // Thrown before anything is kept, so a later load of the name starts afresh.
    if (roots.size() != 1) {
      throw FormatError(path_ + ": the template \"" + std::string(asset.name) + "\" must hold exactly one root object");
    }
    roots.front()->set_name(std::string(asset.name));
    object = roots.front();
  }
  loaded_.emplace(asset.name, object);
  return object;
}

std::shared_ptr<Object> AssetArchive::load(std::string_view name) {
  check_usable();
  const IndexedAsset* asset = find(name);
  if (!asset) return nullptr;
  if (std::shared_ptr<Object> earlier = kept(name)) return earlier;
  return finish(*asset, decode(*asset));
}

Task<std::shared_ptr<Object>> AssetArchive::load_async(std::string name) {
  check_usable();
  const IndexedAsset* asset = find(name);
  if (!asset) co_return nullptr;
  if (std::shared_ptr<Object> earlier = kept(name)) co_return earlier;
  // Keeps the archive alive across the await, and with it the index that asset points into;
  // unloading leaves the index in place.
  std::shared_ptr<AssetArchive> self = shared_from_this();
  std::function<Decoded()> work = [self, asset] { return self->decode(*asset); };
  Decoded decoded = co_await on_worker<Decoded>(std::move(work));
  co_return finish(*asset, std::move(decoded));
}

Task<void> AssetArchive::unload_async(bool unload_loaded_objects) {
  if (released_) co_return;
  // Set before the first suspension, so new loads are refused at once and a second unload returns
  // without waiting for this one.
  released_ = true;
  std::shared_ptr<AssetArchive> self = shared_from_this();
  std::function<bool()> close = [self] {
    std::lock_guard lock(self->zip_mutex_);
    // A read in progress holds its own reference, so the reader is freed by whichever lets go
    // last.
    self->zip_.reset();
    return true;
  };
  co_await on_worker<bool>(std::move(close));
  std::map<std::string, std::shared_ptr<Object>, std::less<>> loaded = std::move(loaded_);
  // A moved-from map has no guaranteed content, so it is emptied explicitly.
  loaded_.clear();
  // Without the flag the archive only drops its references, and objects held elsewhere live on.
  if (unload_loaded_objects) {
    for (const auto& [name, object] : loaded) destroy_loaded(*object);
  }
}

}  // namespace engine
