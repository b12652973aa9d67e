// stoat-import's converters: a model, image or sound file into the bytes of the IQM, DDS
// or Ogg Vorbis file stoat reads, and the command-line run over files and folders.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ImportOptions {
  double fps = 0;        // animation sampling rate; 0: the source's key rate, else 30
  double scale = 1;      // uniform scale applied to models
  char up = 0;           // the source's up axis, 'y' or 'z'; 0: from the file, else y
  int dxt = 0;           // 1, 3 or 5 forces a texture format; 0: DXT1 when opaque, else DXT5
  bool mipmaps = true;   // the full mipmap chain down to 1x1
  bool pot = false;      // resize images to the nearest powers of two
  float quality = 0.4f;  // Vorbis VBR quality, -0.1 .. 1.0
  bool force = false;    // replace existing outputs
  bool verbose = false;  // name every file written on stdout, with a model's animations
};

// What a conversion says besides its bytes: the reason it failed, or what it dropped.
struct ImportReport {
  std::string error;
  std::vector<std::string> warnings;
  void warn(const std::string& text);  // kept once per distinct text
};

// Each converter reads the input file (the asset kinds table of asset_kinds.h names
// which one an extension selects) and fills `out` with the whole output file.
// On failure it returns false with `report->error` set and `out` unspecified.
bool convert_model(const std::string& path, const ImportOptions& options, std::vector<uint8_t>* out,
                   ImportReport* report);
bool convert_image(const std::string& path, const ImportOptions& options, std::vector<uint8_t>* out,
                   ImportReport* report);
bool convert_sound(const std::string& path, const ImportOptions& options, std::vector<uint8_t>* out,
                   ImportReport* report);

// Whether assimp reads models with this extension (lower case, with its dot).
bool model_reader_knows(const std::string& extension);

// Writes the bytes to a temporary file beside `path` and renames it into place, so a
// reader sees the old file or the whole new one and never a part. Without `force` an
// existing file is left alone and the write fails.
bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes, bool force,
                           std::string* error);

// The whole command line: parses argv, converts every input, prints the summary.
// Returns the process exit status.
int stoat_import_main(int argc, char** argv);
