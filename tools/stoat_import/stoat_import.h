// stoat-import's converters: a model, image or sound file into the bytes of the IQM, DDS
// or Ogg Vorbis file stoat reads, and the command-line run over files and folders.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dds_writer.h"

struct ImportOptions {
  double fps = 0;        // animation sampling rate; 0: the source's key rate, else 30
  double scale = 1;      // uniform scale applied to models
  char up = 0;           // the source's up axis, 'y' or 'z'; 0: from the file, else y
  char origin = 'k';     // a model's origin: 'k' keep, 'f' feet (lowest point, centre of the
                         // footprint), 'c' centre of the bounds
  int dxt = 0;           // 1, 3 or 5 forces a texture format; 0: DXT1 when opaque, else DXT5
  bool mipmaps = true;   // the full mipmap chain down to 1x1
  bool pot = false;      // resize images to the nearest powers of two
  float quality = 0.4f;  // Vorbis VBR quality, -0.1 .. 1.0
  bool force = false;    // replace existing outputs
  bool verbose = false;  // name every file written on stdout, with a model's animations
};

// A further file a conversion makes beside its output: the output's name with this
// extension (a model's texture, "robot.dds" beside "robot.iqm").
struct ImportFile {
  std::string extension;
  std::string description;  // what it holds, for --verbose ("palette of 3 colours")
  std::vector<uint8_t> bytes;
};

// What a conversion says besides its bytes: the reason it failed, what it dropped, what
// --verbose shows about it, and the further files it makes.
struct ImportReport {
  std::string error;
  std::vector<std::string> warnings;
  std::vector<std::string> notes;  // lines for --verbose
  std::vector<ImportFile> files;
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

// The pixels an image file declares (width x height from its header; 0 when it has none
// that stb_image knows), for sizing the time its conversion may take.
uint64_t image_declared_pixels(const std::string& path);

// The back half of convert_image, for pictures that come from elsewhere (a model's
// embedded texture, a palette, an atlas): RGBA pixels, rows top to bottom, into a DDS file
// with the format and mipmaps the options ask for; `max_levels` (0: no limit) stops the
// mipmap chain early.
void image_to_dds(std::vector<Rgba> pixels, uint32_t width, uint32_t height, const ImportOptions& options,
                  std::vector<uint8_t>* out, ImportReport* report, uint32_t max_levels = 0);

// Whether assimp reads models with this extension (lower case, with its dot).
bool model_reader_knows(const std::string& extension);
// Every extension assimp reads models from, as it lists them.
std::vector<std::string> model_reader_extensions();

// Writes the bytes to a temporary file beside `path` and renames it into place, so a
// reader sees the old file or the whole new one and never a part. Without `force` an
// existing file is left alone and the write fails.
bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes, bool force,
                           std::string* error);

// The whole command line: parses argv, converts every input, prints the summary.
// Returns the process exit status.
int stoat_import_main(int argc, char** argv);
