// Starting the audio library: a JACK client open is refused at once when no JACK
// server runs, so the library's JACK back end never reaches JACK's own start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "audio/audio.h"

extern "C" void* jack_client_open(const char* client_name, int options, int* status, ...);

namespace {

TEST(AudioStart, JackClientOpenFailsAtOnceWithoutAServer) {
  const int JACK_NO_START_SERVER = 0x01, JACK_SERVER_NAME = 0x04;
  const int JACK_FAILURE = 0x01, JACK_SERVER_FAILED = 0x10;
  // A server name nothing serves, passed the way clients pass it (a variadic argument).
  std::string server = "stoat-test-none-" + std::to_string(getpid());
  int status = -1;
  EXPECT_EQ(jack_client_open("stoat", JACK_NO_START_SERVER | JACK_SERVER_NAME, &status, server.c_str()),
            nullptr);
  EXPECT_EQ(status, JACK_FAILURE | JACK_SERVER_FAILED);
  // A null status pointer is allowed.
  EXPECT_EQ(jack_client_open("stoat", JACK_NO_START_SERVER | JACK_SERVER_NAME, nullptr, server.c_str()),
            nullptr);
}

}  // namespace
