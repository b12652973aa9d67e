// The table of asset kinds shared by stoat-check, stoat-import and the docs tests.
#include "asset_kinds.h"

#include <algorithm>
#include <cctype>

#include "asset_checks.h"
#include "stoat_import.h"

// Sorts a game folder's paths into kinds by file extension and lists what can be converted, all
// from one static table. Lookups reduce a path to its lower-case extension and scan the rows in
// order, so the first matching row wins. A row's function pointers lead to the checking and
// converting code, and null means the kind has no such step. The table is built on the first call
// and lives until exit, so the row pointers that lookups return stay valid.
const std::vector<AssetKind>& asset_kinds() {
  static const std::vector<AssetKind> kinds = {
      {"script", ".lua", "Script_Load, Scene_Set_Script_File", {}, "", check_lua, nullptr, nullptr, nullptr},
      // STL is not converted: stoat reads STL floors as they are (stl_floor makes them).
      {"model",
       ".iqm",
       "Model_add, Animation_add",
       {".gltf", ".glb", ".fbx", ".dae",   ".x",    ".md5mesh", ".md5anim", ".bvh",
        ".obj",  ".3ds", ".ply", ".blend", ".ms3d", ".b3d",     ".md2",     ".md3",
        ".smd",  ".ase", ".lwo", ".off",   ".ac",   ".3mf",     ".x3d"},
       "assimp",
       check_iqm,
       convert_model,
       model_reader_knows,
       model_reader_extensions},
      {"texture",
       ".dds",
       "SetBufferTexture",
       {".png", ".jpg", ".jpeg", ".tga", ".bmp", ".psd", ".gif", ".hdr", ".pic", ".ppm", ".pgm", ".pnm"},
       "stb_image",
       check_dds,
       convert_image,
       nullptr,
       nullptr},
      {"floor", ".stl", "Scene_Set_Map", {}, "", check_stl, nullptr, nullptr, nullptr},
      {"sound",
       ".ogg",
       "Audio_SoundFile_add",
       {".wav", ".wave", ".flac", ".aif", ".aiff", ".ogg", ".oga", ".opus", ".mp3", ".au", ".caf", ".w64"},
       "libsndfile",
       check_ogg,
       convert_sound,
       nullptr,
       nullptr},
  };
  return kinds;
}

// Only a dot after the last slash, with something behind it, counts: "a.b/tree" and "tree." give
// "", "a/Tree.GLB" gives ".glb". A bare ".glb" comes back whole, so callers may pass an extension
// where a path is expected.
std::string asset_extension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
    return "";
  std::string ext = path.substr(dot);
  // The cast matters because tolower is undefined for negative values, which a plain char can hold
  // for non-ASCII bytes.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

const AssetKind* asset_kind_loaded(const std::string& path) {
  const std::string ext = asset_extension(path);
  for (const AssetKind& kind : asset_kinds())
    if (!ext.empty() && ext == kind.loads) return &kind;
  return nullptr;
}

const AssetKind* asset_kind_converted(const std::string& path, bool ask_libraries) {
  const std::string ext = asset_extension(path);
  if (ext.empty()) return nullptr;
  const std::vector<AssetKind>& kinds = asset_kinds();
  for (const AssetKind& kind : kinds)
    if (kind.convert && std::count(kind.converts.begin(), kind.converts.end(), ext)) return &kind;
  // A listed ".ogg" has already returned above although stoat loads it too; an ".iqm" or ".lua"
  // stops here, before a library could claim it.
  if (!ask_libraries || asset_kind_loaded(path)) return nullptr;
  for (const AssetKind& kind : kinds)
    if (kind.convert && kind.also_reads && kind.also_reads(ext)) return &kind;
  return nullptr;
}

std::vector<std::string> asset_kind_sources(const AssetKind& kind) {
  std::vector<std::string> out = kind.converts, more;
  if (kind.formats) more = kind.formats();
  // Only the library's list is sorted; the row's own order is kept, since import_formats_examples
  // shows its first three entries.
  std::sort(more.begin(), more.end());
  // Searching `out` as it grows drops both extensions the row lists and repeats within the
  // library's list.
  for (const std::string& ext : more)
    if (!asset_kind_loaded(ext) && std::find(out.begin(), out.end(), ext) == out.end()) out.push_back(ext);
  return out;
}

std::string import_formats_text() {
  std::string text;
  for (const AssetKind& kind : asset_kinds()) {
    if (!kind.convert) continue;
    text += std::string(kind.name) + "s (" + kind.loads + ", through " + kind.reader + "):";
    for (const std::string& ext : asset_kind_sources(kind)) text += " " + ext;
    text += "\n";
  }
  return text;
}

std::string import_formats_examples() {
  std::string text;
  for (const AssetKind& kind : asset_kinds()) {
    if (!kind.convert) continue;
    text += std::string(text.empty() ? "" : "; ") + kind.name + "s:";
    for (size_t i = 0; i < kind.converts.size() && i < 3; ++i) text += " " + kind.converts[i];
    text += " ...";
  }
  return text;
}
