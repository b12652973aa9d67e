// The dds_convert tool, run as a program on a PPM written here.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "render/dds.h"
#include "render_fixture.h"

namespace {

// Runs the converter as a separate process on small PPM files and judges it by exit code, printed
// text and the DDS file it writes. The output file is read back and passed through DDS_Parse, so
// the tool and the loader are checked against each other. One test walks through DXT5 with
// mipmaps, DXT1 without, a refused input and the help text.
std::string tool() { return std::string(STOAT_TOOLS_DIR) + "/dds_convert"; }

// Standard error is merged into the pipe so that error messages can be checked too. Text is
// appended, so callers clear `output` between runs. Returns -1 if the pipe fails or the tool does
// not exit normally.
int run(const std::string& args, std::string* output) {
  std::FILE* pipe = popen((tool() + " " + args + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char chunk[512];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output->append(chunk, got);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(DdsConvert, TurnsAPpmIntoADdsChain) {
  ASSERT_TRUE(std::filesystem::exists(tool())) << "build the dds_convert target first";
  TempDir dir;
  // 16x8, a comment in the header, left half red and right half blue.
  std::string ppm = "P6\n# made by a test\n16 8\n255\n";
  // The explicit length 3 is needed because the colours contain zero bytes, which would otherwise
  // end the string early.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      ppm += x < 8 ? std::string("\xff\x00\x00", 3) : std::string("\x00\x00\xff", 3);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // tool opens it.
  std::ofstream(dir.path / "in.ppm", std::ios::binary) << ppm;
  std::string in = (dir.path / "in.ppm").string(), out = (dir.path / "out.dds").string();

  std::string output;
  ASSERT_EQ(run("--dxt5 " + in + " " + out, &output), 0) << output;
  std::vector<uint8_t> bytes = read_file(out);
  DdsImage image;
  ASSERT_EQ(DDS_Parse(bytes.data(), bytes.size(), &image), 1);
  EXPECT_EQ(image.format, unsigned(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT));
  EXPECT_EQ(image.width, 16u);
  EXPECT_EQ(image.height, 8u);
  EXPECT_EQ(image.mip_count, 5u);  // 16x8 down to 1x1
  // 4 x 2 blocks of 16 bytes.
  EXPECT_EQ(image.linear_size, 128u);
  ASSERT_EQ(image.level_count, 1u);  // 8x4 and smaller are never uploaded
  // Left block red, right block blue: the colour endpoints of the blocks say so.
  const uint8_t* level0 = bytes.data() + DDS_HEADER_BYTES;
  // A DXT5 block has 8 alpha bytes before its first colour endpoint, a little-endian 5:6:5 value.
  // Block 2 covers x = 8 to 11, the first blue one.
  EXPECT_EQ(level0[8] | level0[9] << 8, 0xF800);
  EXPECT_EQ(level0[16 * 2 + 8] | level0[16 * 2 + 9] << 8, 0x001F);

  output.clear();
  ASSERT_EQ(run("--no-mipmaps " + in + " " + out, &output), 0) << output;
  bytes = read_file(out);
  ASSERT_EQ(DDS_Parse(bytes.data(), bytes.size(), &image), 1);
  EXPECT_EQ(image.format, unsigned(GL_COMPRESSED_RGB_S3TC_DXT1_EXT));
  EXPECT_EQ(image.mip_count, 1u);
  // Without --dxt5 the blocks take 8 bytes: 4 x 2 x 8 = 64.
  EXPECT_EQ(bytes.size(), DDS_HEADER_BYTES + 64u);

  // P3 is the text form of PPM; the error has to name the binary form, P6.
  std::ofstream(dir.path / "bad.ppm", std::ios::binary) << "P3\n1 1\n255\n0 0 0\n";
  output.clear();
  EXPECT_NE(run((dir.path / "bad.ppm").string() + " " + out, &output), 0);
  EXPECT_NE(output.find("P6"), std::string::npos) << output;
  output.clear();
  EXPECT_EQ(run("--help", &output), 0);
  EXPECT_NE(output.find("usage: dds_convert"), std::string::npos);
}
