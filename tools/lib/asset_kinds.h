// The kinds of file a game folder holds, one row each: the extension stoat loads, the
// source formats stoat-import converts into it, and the functions that check a loaded
// file (stoat-check) and convert a source (stoat-import). Adding a kind is adding a row.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Checker;
struct ImportOptions;
struct ImportReport;

// Checks one file of the kind, as stoat would load it, and records what it finds.
using AssetCheck = void (*)(Checker& check, const std::string& path);
// Reads a source file and fills `out` with the whole file stoat loads; false with
// `report->error` set when it cannot.
using AssetConvert = bool (*)(const std::string& path, const ImportOptions& options,
                              std::vector<uint8_t>* out, ImportReport* report);
// Whether the converter's library reads an extension the row does not list.
using AssetReads = bool (*)(const std::string& extension);
// Every extension the converter's library reports that it reads (lower case, with the dot).
using AssetFormats = std::vector<std::string> (*)();

struct AssetKind {
  const char* name;                   // "model": what a message calls a file of the kind
  const char* loads;                  // ".iqm": the one extension stoat loads (lower case)
  const char* loaded_by;              // the script functions that load it, for messages and docs
  std::vector<std::string> converts;  // source extensions stoat-import converts (lower case)
  const char* reader;                 // the library that reads the sources ("" when none)
  AssetCheck check;                   // stoat-check's check of a `loads` file
  AssetConvert convert;               // stoat-import's conversion; null when nothing converts
  AssetReads also_reads;              // further source extensions; null when none
  AssetFormats formats;               // the library's own list of them; null when none
};

// Every kind, in the order messages and docs list them.
const std::vector<AssetKind>& asset_kinds();

// The extension of a path or name, lower case with its dot ("" when there is none).
std::string asset_extension(const std::string& path);
// The kind whose files stoat loads by this path's extension, or null.
const AssetKind* asset_kind_loaded(const std::string& path);
// The kind stoat-import converts this path into, or null. A listed extension wins; with
// `ask_libraries`, an extension no row lists is asked of each converter's library, except
// for the ones stoat loads as they are. A folder's files go by the rows alone, so that a
// stray .xml or .raw in it is skipped, not taken for a model.
const AssetKind* asset_kind_converted(const std::string& path, bool ask_libraries = true);
// Every source extension each kind converts, the row's own first, then the rest its
// library reports: the text of `stoat-import --formats`, one line per kind.
std::vector<std::string> asset_kind_sources(const AssetKind& kind);
std::string import_formats_text();
// The first few extensions of each kind, for a message: "models: .gltf .glb .fbx ...; ...".
std::string import_formats_examples();
