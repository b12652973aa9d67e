// The files assimp opens while reading a model: the model itself and what it names (glTF
// buffers and images, OBJ material libraries, ...), kept inside the model's own folder.
#pragma once
#include <assimp/IOSystem.hpp>
#include <string>

// Opens a file only when its real path lies inside the folder of the model being read and
// it is a regular file, opened without blocking (a FIFO never stalls the reader). Anything
// else fails to open and is remembered, so that the conversion can fail naming it.
class ModelFolderIO : public Assimp::IOSystem {
 public:
  explicit ModelFolderIO(const std::string& model_path);

  bool Exists(const char* file) const override;
  char getOsSeparator() const override { return '/'; }
  Assimp::IOStream* Open(const char* file, const char* mode = "rb") override;
  void Close(Assimp::IOStream* stream) override;

  // The first reference refused ("" when none was): the name the model used and why.
  const std::string& refused() const { return refused_; }

 private:
  // The real path of `file` when it may be read, else "" with the refusal noted.
  std::string allowed(const char* file) const;

  std::string folder_;  // real path of the model's folder, with a trailing '/'
  std::string model_;   // real path of the model itself
  mutable std::string refused_;
};
