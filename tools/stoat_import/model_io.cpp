// The model folder's file access for assimp: real paths checked against the folder, regular
// files only, opened with O_NONBLOCK and switched back to blocking once known to be regular.
#include "model_io.h"

#include <assimp/DefaultIOStream.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// DefaultIOStream reads through a FILE*; its constructor is only open to subclasses.
struct FileStream : Assimp::DefaultIOStream {
  FileStream(std::FILE* file, const std::string& name) : Assimp::DefaultIOStream(file, name) {}
};

}  // namespace

ModelFolderIO::ModelFolderIO(const std::string& model_path) {
  folder_ = real_path(folder_of(model_path));
  if (folder_.empty() || folder_.back() != '/') folder_ += '/';
  model_ = real_path(model_path);
}

std::string ModelFolderIO::allowed(const char* file) const {
  if (!file || !*file) return std::string();
  std::string name(file);
  std::string real = real_path(name);
  auto refuse = [&](const char* why) {
    if (refused_.empty()) refused_ = "it refers to " + name + ", " + why;
    return std::string();
  };
  if (real.empty()) {
    struct stat link;
    // A dangling link is refused like any link out of the folder; a plain missing file is
    // the reader's business (it may try several names).
    return lstat(file, &link) == 0 ? refuse("which leads nowhere") : std::string();
  }
  if (real != model_ && real.compare(0, folder_.size(), folder_) != 0)
    return refuse("which is outside the model's folder");
  struct stat info;
  if (stat(real.c_str(), &info) != 0) return std::string();
  if (!S_ISREG(info.st_mode)) return refuse("which is not a regular file");
  return real;
}

bool ModelFolderIO::Exists(const char* file) const { return !allowed(file).empty(); }

Assimp::IOStream* ModelFolderIO::Open(const char* file, const char* mode) {
  if (!mode || std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+')) return nullptr;
  std::string real = allowed(file);
  if (real.empty()) return nullptr;
  // The real path holds no link; O_NOFOLLOW refuses one planted since.
  int fd = open(real.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    if (refused_.empty()) refused_ = std::string("it refers to ") + file + ", which is not a regular file";
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* stream = fdopen(fd, "rb");
  if (!stream) {
    close(fd);
    return nullptr;
  }
  return new FileStream(stream, file);
}

void ModelFolderIO::Close(Assimp::IOStream* stream) { delete stream; }
