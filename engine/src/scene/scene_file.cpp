/*
 * Parses scene and template files from JSON into detached trees of game objects. Parsing runs in
 * stages: the text becomes a rapidjson document under a nesting limit, Reader builds objects and
 * components from it, and each component then loads its fields through a JsonFields view. Fields
 * come last because a reference may name an object that appears later in the file. Errors surface
 * as FormatError carrying the origin and, where known, the object path. Finished roots are
 * returned to the caller, or adopted by a scene in one batch.
 */
#include <algorithm>
#include <cstdint>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "engine/components.h"
#include "engine/fs.h"
#include "engine/player.h"
#include "engine/scene.h"

namespace engine {

namespace {

// Arrays and objects nest no deeper than this in a scene or template file.
// Everything that walks the values afterwards (objects, children, script
// fields turned into Lua values, copies) recurses, so the bound is checked
// while parsing, and the parse itself is iterative.
constexpr int kMaxNesting = 100;

// Forwards the parse to the document, stopping it past kMaxNesting.
class NestingLimit {
 public:
  explicit NestingLimit(rapidjson::Document& document) : document_(document) {}

  bool too_deep() const { return too_deep_; }

  bool Null() { return document_.Null(); }
  bool Bool(bool value) { return document_.Bool(value); }
  bool Int(int value) { return document_.Int(value); }
  bool Uint(unsigned value) { return document_.Uint(value); }
  bool Int64(std::int64_t value) { return document_.Int64(value); }
  bool Uint64(std::uint64_t value) { return document_.Uint64(value); }
  bool Double(double value) { return document_.Double(value); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
    return document_.RawNumber(text, length, copy);
  }
  bool String(const char* text, rapidjson::SizeType length, bool copy) { return document_.String(text, length, copy); }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) { return document_.Key(text, length, copy); }
  // The depth test comes first, so the document never receives the start of a level that is
  // refused.
  bool StartObject() { return enter() && document_.StartObject(); }
  bool EndObject(rapidjson::SizeType members) {
    --depth_;
    return document_.EndObject(members);
  }
  bool StartArray() { return enter() && document_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --depth_;
    return document_.EndArray(elements);
  }

 private:
  bool enter() {
    // The 100th open level still passes; the 101st makes depth_ 101 and returns false, which makes
    // rapidjson end the parse. No event follows, so too_deep_ keeps its value for parse_bounded to
    // read.
    too_deep_ = ++depth_ > kMaxNesting;
    return !too_deep_;
  }

  rapidjson::Document& document_;
  int depth_ = 0;
  bool too_deep_ = false;
};

// "line L, column C" of a byte offset; columns count characters (UTF-8 code points).
std::string text_position(std::string_view text, std::size_t offset) {
  // Clamped so that an offset past the end reports the end of the text.
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      // Continuation bytes have the form 10xxxxxx and are skipped, so a two-byte character moves
      // the column by one.
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

void parse_bounded(std::string_view json, const std::string& origin, rapidjson::Document& document) {
  NestingLimit limit(document);
  rapidjson::ParseResult result;
  // Populate offers the document itself as the handler. The lambda ignores that argument and sends
  // events through limit, which passes them on to the same document. The result is kept outside
  // because Populate does not hand it back.
  auto parse = [&](rapidjson::Document&) {
    rapidjson::MemoryStream stream(json.data(), json.size());
    rapidjson::Reader reader;
    result = reader.Parse<rapidjson::kParseIterativeFlag>(stream, limit);
    // Populate takes over the parsed root only when this is true; after a failure the document
    // must not be read.
    return !result.IsError();
  };
  document.Populate(parse);
  if (!result.IsError()) return;
  // Tested first, because a refusal by the handler reaches rapidjson merely as a general
  // termination error.
  if (limit.too_deep()) {
    throw FormatError(origin + ": arrays and objects nest deeper than " + std::to_string(kMaxNesting) +
                      " levels (at " + text_position(json, result.Offset()) + ")");
  }
  throw FormatError(origin + ": not valid JSON at " + text_position(json, result.Offset()) + ": " +
                    rapidjson::GetParseError_En(result.Code()));
}

// A component whose fields are still to be loaded, with the text that locates it in error
// messages. The json pointer refers into the parsed document, so the document must stay alive and
// unchanged until the fields are loaded.
struct PendingFields {
  std::shared_ptr<Component> component;
  const rapidjson::Value* json;
  std::string where;
};

// Turns JSON values into objects and components, failing on the first thing it does not accept. It
// keeps a reference to the origin string, which must outlive it, and collects the components whose
// fields parse_objects loads afterwards.
class Reader {
 public:
  explicit Reader(const std::string& origin) : origin_(origin) {}

  [[noreturn]] void fail(const std::string& where, const std::string& what) const {
    throw FormatError(origin_ + ": " + (where.empty() ? what : where + ": " + what));
  }

  std::shared_ptr<GameObject> object(const rapidjson::Value& json, const std::string& parent_path) {
    if (!json.IsObject()) fail(parent_path, "an object must be a JSON object");
    // The name is looked up ahead of the member loop, since it may stand anywhere in the object
    // and the path in later error messages needs it.
    auto name = json.FindMember("name");
    if (name == json.MemberEnd() || !name->value.IsString()) fail(parent_path, "an object needs a text \"name\"");
    std::string path = parent_path.empty() ? name->value.GetString() : parent_path + "/" + name->value.GetString();
    auto result = std::make_shared<GameObject>(name->value.GetString());
    for (const auto& member : json.GetObject()) {
      std::string_view key(member.name.GetString(), member.name.GetStringLength());
      const rapidjson::Value& value = member.value;
      if (key == "name") continue;
      if (key == "active") {
        if (!value.IsBool()) fail(path, "\"active\" must be true or false");
        result->set_active(value.GetBool());
      } else if (key == "transform") {
        transform(value, result->transform(), path);
      } else if (key == "rect") {
        rect(value, *result, path);
      } else if (key == "components") {
        if (!value.IsArray()) fail(path, "\"components\" must be an array");
        for (const auto& component : value.GetArray()) add_component(component, *result, path);
      } else if (key == "children") {
        if (!value.IsArray()) fail(path, "\"children\" must be an array");
        // The recursion builds the child's whole subtree before hanging it under the parent. Each
        // generation takes two nesting levels, the array and the object, so kMaxNesting allows at
        // most 49 generations below a root.
        for (const auto& child : value.GetArray()) object(child, path)->set_parent(result.get(), false);
      } else {
        // Unknown keys are errors, so a misspelt key cannot pass unnoticed.
        fail(path, "unknown key \"" + std::string(key) + "\"");
      }
    }
    return result;
  }

  std::vector<PendingFields>& pending() { return pending_; }

 private:
  glm::vec3 vector(const rapidjson::Value& value, const std::string& where, const char* key) const {
    // Exactly three elements are required; integers and fractions are both accepted and narrowed
    // to float.
    if (!value.IsArray() || value.Size() != 3) fail(where, "\"" + std::string(key) + "\" must be an array of 3 numbers");
    glm::vec3 result;
    for (rapidjson::SizeType i = 0; i < 3; ++i) {
      if (!value[i].IsNumber()) fail(where, "\"" + std::string(key) + "\" must be an array of 3 numbers");
      result[static_cast<int>(i)] = static_cast<float>(value[i].GetDouble());
    }
    return result;
  }

  void transform(const rapidjson::Value& json, Transform& transform, const std::string& where) const {
    if (!json.IsObject()) fail(where, "\"transform\" must be an object");
    for (const auto& member : json.GetObject()) {
      std::string key = member.name.GetString();
      // Each transform key takes a vector, so the value is read before the key is checked. An
      // unknown key holding a text is therefore reported as a bad array.
      glm::vec3 value = vector(member.value, where, key.c_str());
      if (key == "position") {
        transform.set_local_position(value);
      } else if (key == "rotation") {
        transform.set_local_euler_angles(value);
      } else if (key == "scale") {
        transform.set_local_scale(value);
      } else {
        fail(where, "unknown transform key \"" + key + "\"");
      }
    }
  }

  void rect(const rapidjson::Value& json, GameObject& object, const std::string& where) const {
    auto number = [&](const char* key) {
      auto found = json.FindMember(key);
      if (found == json.MemberEnd() || !found->value.IsNumber()) {
        fail(where, "\"rect\" needs a number \"" + std::string(key) + "\"");
      }
      return static_cast<float>(found->value.GetDouble());
    };
    // Must come before the calls to number, because FindMember requires a JSON object.
    if (!json.IsObject()) fail(where, "\"rect\" must be an object");
    // Members other than width and height are ignored here, unlike unknown keys in an object or a
    // transform.
    object.add_component<RectTransform>().set_size(number("width"), number("height"));
  }

  void add_component(const rapidjson::Value& json, GameObject& object, const std::string& where) {
    if (!json.IsObject()) fail(where, "a component must be a JSON object");
    auto type = json.FindMember("type");
    if (type == json.MemberEnd() || !type->value.IsString()) fail(where, "a component needs a text \"type\"");
    std::string type_name = type->value.GetString();
    std::shared_ptr<Component> component = make_component(type_name);
    // make_component answers an unknown type name with null.
    if (!component) fail(where, "unknown component type \"" + type_name + "\"");
    object.add_component(component);
    // The component joins its object now, but its fields wait for parse_objects. The location
    // reads like "Root/Child (Type)".
    pending_.push_back({component, &json, where + " (" + type_name + ")"});
  }

  const std::string& origin_;
  std::vector<PendingFields> pending_;
};

// Gives a component typed access to its JSON fields. A missing field yields an empty result, while
// a field of the wrong kind, JSON null included, throws FormatError. Both members are references,
// so the view must not be kept beyond the load_fields call it is made for.
class JsonFields final : public FieldSource {
 public:
  JsonFields(const rapidjson::Value& json, const std::vector<std::shared_ptr<GameObject>>& roots)
      : json_(json), roots_(roots) {}

  bool has(std::string_view name) const override { return member(name) != nullptr; }

  std::optional<std::string> text(std::string_view name) const override {
    const rapidjson::Value* value = typed(name, &rapidjson::Value::IsString, "a text");
    return value ? std::optional<std::string>(std::string(value->GetString(), value->GetStringLength())) : std::nullopt;
  }

  std::optional<double> number(std::string_view name) const override {
    const rapidjson::Value* value = typed(name, &rapidjson::Value::IsNumber, "a number");
    return value ? std::optional<double>(value->GetDouble()) : std::nullopt;
  }

  std::optional<bool> boolean(std::string_view name) const override {
    const rapidjson::Value* value = typed(name, &rapidjson::Value::IsBool, "true or false");
    return value ? std::optional<bool>(value->GetBool()) : std::nullopt;
  }

  GameObject* object(std::string_view name) const override {
    const rapidjson::Value* value = typed(name, &rapidjson::Value::IsObject, "{\"ref\": \"Path\"}");
    // Null means either a missing field or a path that matches nothing; has tells the two apart.
    if (!value) return nullptr;
    auto ref = value->FindMember("ref");
    if (ref == value->MemberEnd() || !ref->value.IsString()) {
      throw FormatError("\"" + std::string(name) + "\" must be {\"ref\": \"Path\"}");
    }
    std::string_view path(ref->value.GetString(), ref->value.GetStringLength());
    std::size_t slash = path.find('/');
    // References resolve among the roots of this file, not among objects already in a scene. For
    // "A/B/C" the first root named "A" is searched for "B/C", and later roots of that name are not
    // tried.
    for (const auto& root : roots_) {
      if (root->name() != path.substr(0, slash)) continue;
      return slash == std::string_view::npos ? root.get() : root->find_path(path.substr(slash + 1));
    }
    return nullptr;
  }

  const rapidjson::Value& json() const override { return json_; }

 private:
  const rapidjson::Value* member(std::string_view name) const {
    // StringRef wraps the characters without copying and takes the length explicitly, as a
    // string_view need not end in a null character.
    auto found = json_.FindMember(rapidjson::Value(rapidjson::StringRef(name.data(), name.size())));
    return found == json_.MemberEnd() ? nullptr : &found->value;
  }

  const rapidjson::Value* typed(std::string_view name, bool (rapidjson::Value::*is)() const, const char* kind) const {
    const rapidjson::Value* value = member(name);
    // Calls the rapidjson type test passed in by text, number, boolean or object; an absent member
    // skips it and comes back as null.
    if (value && !(value->*is)()) throw FormatError("\"" + std::string(name) + "\" must be " + kind);
    return value;
  }

  const rapidjson::Value& json_;
  const std::vector<std::shared_ptr<GameObject>>& roots_;
};

}  // namespace

// The roots belong to no scene yet and own their subtrees. The document dies on return, so
// load_fields must take what it needs from the JSON during the call.
std::vector<std::shared_ptr<GameObject>> parse_objects(std::string_view json, const std::string& origin) {
  rapidjson::Document document;
  parse_bounded(json, origin, document);
  Reader reader(origin);
  std::vector<std::shared_ptr<GameObject>> roots;
  if (document.IsArray()) {
    // A file holds either an array of roots or one root object. An empty array gives an empty
    // result.
    for (const auto& root : document.GetArray()) roots.push_back(reader.object(root, ""));
  } else {
    roots.push_back(reader.object(document, ""));
  }
  // References are resolved once every object of the file exists.
  for (const PendingFields& pending : reader.pending()) {
    try {
      pending.component->load_fields(JsonFields(*pending.json, roots));
    } catch (const FormatError& error) {
      // JsonFields knows just the field name, so the error is thrown again with the origin, object
      // path and component type in front.
      reader.fail(pending.where, error.what());
    }
  }
  return roots;
}

void load_scene_file(Scene& scene, const std::string& path) {
  // Parsing and field loading finish before adopt runs, so a malformed file leaves the scene
  // untouched and awake sees loaded fields. The size limit comes from the current player's
  // settings, so a player must exist.
  scene.adopt(parse_objects(fs::read_all_text(path, player().settings().max_file_bytes), path));
}

}  // namespace engine
