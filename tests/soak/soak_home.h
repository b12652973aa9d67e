// One private HOME for the whole soak program, set before anything starts the audio
// library: ALSA reads its configuration once per process, and the default device must
// be the null device (through the file plugin, writing nowhere) so the stream really
// runs without a sound card.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

inline const std::filesystem::path& soak_home() {
  static const std::filesystem::path home =
      [] {
        std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("stoat-soak-home-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / ".asoundrc")
            << "pcm.!default { type file slave.pcm \"null\" file \"/dev/null\" format \"raw\" }\n";
        setenv("HOME", dir.c_str(), 1);
        return dir;
      }();
  return home;
}
