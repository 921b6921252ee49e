#pragma once
// Paths that must stay inside a folder: those that loaded code hands over.
// Checking a path and then opening it by name leaves a gap in which a link
// can be swapped in, so a confined path keeps its folder open and resolves
// every step beneath that descriptor when it is opened, where no link and no
// ".." can lead out of the folder.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine::fs {

// A path as engine::fs takes it: plain, resolved as the system resolves it,
// or confined to a folder by confine().
class FilePath {
 public:
  // Implicit: every path given as text is a plain FilePath.
  FilePath(std::string path);
  FilePath(const char* path);

  // As given; messages name it.
  const std::string& text() const { return text_; }
  bool confined() const { return folder_ != nullptr; }
  // The folder part, confined as this path is ("" for a bare plain name).
  FilePath parent() const;
  // The last part: the name of the file in its folder.
  std::string name() const;
  // A descriptor (or -1 with errno set). A confined path that leads out of
  // its folder fails with EXDEV; where the kernel cannot resolve beneath a
  // folder, a confined path that goes through a symbolic link fails with
  // ELOOP.
  int open(int flags, unsigned mode = 0) const;

 private:
  struct Folder;
  FilePath(std::string text, std::shared_ptr<const Folder> folder, std::string beneath);
  friend std::optional<FilePath> confine(const std::string& path, const std::vector<std::string>& folders);
  // The folder that text names now, kept open from one call to the next
  // while text names that same folder; null when it names none.
  static std::shared_ptr<const Folder> folder_named(const std::string& text);
  static std::optional<FilePath> confine_resolved(const std::string& path, const std::vector<std::string>& folders);

  std::string text_;
  std::shared_ptr<const Folder> folder_;  // null: plain
  std::string beneath_;                   // the path inside folder_, or the plain path
};

// The absolute path, confined to the first of the folders that holds it once
// the links that exist now are resolved; none when it is relative or no
// folder holds it. A folder that does not exist holds nothing. A path
// written beneath a folder as the folder is named, with no "..", is checked
// by resolving it beneath the folder, in a system call or two.
std::optional<FilePath> confine(const std::string& path, const std::vector<std::string>& folders);

}  // namespace engine::fs
