// stoat-import's converters in-process on large inputs: a 100,000-vertex skinned model with
// 60 joints and 10 s of animation (written by assimp's glTF exporter), a 2048x2048 RGBA
// PNG, and 60 s of 48 kHz stereo WAV. Beside the sound: `oggenc --resample 44100` on the
// same file in the same run, and libsamplerate's converters alone with the signal-to-noise
// ratio and pass band each keeps (what chose the one the import uses).
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <sndfile.h>
#include <spawn.h>
#include <stb_image_write.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <assimp/Exporter.hpp>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_folder.h"
#include "stoat_import.h"

namespace {

// Made at the first call and destroyed at normal program exit, which removes the inputs and the
// oggenc output together. The builders below cache paths into it, so it has to outlive the
// benchmark that first asked for a file.
const BenchFolder& folder() {
  static BenchFolder f("stoat-bench-import");
  return f;
}

// A column of 60 chained joints, 1,000 rings of 100 vertices, each vertex weighted to the
// two joints nearest its height, and one animation keyed 30 times a second for 10 s.
std::string skinned_model() {
  // The lambda runs once, at the first call; later calls, including the library's repeated runs to
  // settle an iteration count, get the cached path. A failed export is cached as well, as an empty
  // string that run() turns into an error.
  static std::string path = [] {
    const unsigned joints = 60, rings = 1000, sides = 100;
    const float height = 6.0f;
    aiScene* scene = new aiScene;
    scene->mRootNode = new aiNode("Root");
    aiNode* body = new aiNode("Body");
    std::vector<aiNode*> chain;
    aiNode* parent = scene->mRootNode;
    // Each joint hangs from the previous one, 6.0 / 60 = 0.1 above it, with joint 0 at the origin.
    // Offsets are relative to the parent, so joint 30 stands at height 3.0 and joint 59 at 5.9.
    for (unsigned j = 0; j < joints; ++j) {
      aiNode* n = new aiNode("joint" + std::to_string(j));
      n->mTransformation =
          aiMatrix4x4(aiVector3D(1, 1, 1), aiQuaternion(), aiVector3D(0, j ? height / joints : 0, 0));
      n->mParent = parent;
      parent->mChildren = new aiNode* [1] { n };
      parent->mNumChildren = 1;
      chain.push_back(n);
      parent = n;
    }
    // The loop left the root with a one-entry child array. It is swapped for one that also holds
    // the mesh's node, and the old array is freed but not the joint it pointed to, which the new
    // array carries on.
    aiNode** children = new aiNode* [2] { scene->mRootNode->mChildren[0], body };
    delete[] scene->mRootNode->mChildren;
    scene->mRootNode->mChildren = children;
    scene->mRootNode->mNumChildren = 2;
    body->mParent = scene->mRootNode;
    body->mNumMeshes = 1;
    body->mMeshes = new unsigned[1]{0};
    scene->mNumMaterials = 1;
    scene->mMaterials = new aiMaterial* [1] { new aiMaterial };

    aiMesh* mesh = new aiMesh;
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = rings * sides;
    mesh->mVertices = new aiVector3D[mesh->mNumVertices];
    mesh->mNormals = new aiVector3D[mesh->mNumVertices];
    mesh->mTextureCoords[0] = new aiVector3D[mesh->mNumVertices];
    mesh->mNumUVComponents[0] = 2;
    for (unsigned r = 0; r < rings; ++r) {
      for (unsigned s = 0; s < sides; ++s) {
        // The last side stops one step short of the full turn, so no vertex repeats the first; the
        // faces close the ring by index instead.
        float a = float(s) / sides * 6.2831853f;
        unsigned v = r * sides + s;
        mesh->mVertices[v] = aiVector3D(0.3f * std::cos(a), height * r / rings, 0.3f * std::sin(a));
        mesh->mNormals[v] = aiVector3D(std::cos(a), 0, std::sin(a));
        mesh->mTextureCoords[0][v] = aiVector3D(float(s) / sides, float(r) / rings, 0);
      }
    }
    mesh->mNumFaces = (rings - 1) * sides * 2;
    mesh->mFaces = new aiFace[mesh->mNumFaces];
    unsigned f = 0;
    for (unsigned r = 0; r + 1 < rings; ++r) {
      for (unsigned s = 0; s < sides; ++s) {
        // The modulo joins the last side to the first. With r = 0 and s = 99, a is 99 and b is 0,
        // giving the triangles (99, 0, 100) and (99, 100, 199).
        unsigned a = r * sides + s, b = r * sides + (s + 1) % sides;
        for (auto tri :
             {std::array<unsigned, 3>{a, b, b + sides}, std::array<unsigned, 3>{a, b + sides, a + sides}}) {
          mesh->mFaces[f].mNumIndices = 3;
          mesh->mFaces[f].mIndices = new unsigned[3]{tri[0], tri[1], tri[2]};
          ++f;
        }
      }
    }
    std::vector<std::vector<aiVertexWeight>> weights(joints);
    for (unsigned r = 0; r < rings; ++r) {
      // Spreads the rings over the joint indices: ring 500 gives 29.5, so joints 29 and 30 get
      // half each. The last ring gives 58.941, which keeps j0 + 1 within the 60 joints. The two
      // weights of a vertex add up to 1.
      float at = float(r) / rings * (joints - 1);
      unsigned j0 = unsigned(at);
      float t = at - float(j0);
      for (unsigned s = 0; s < sides; ++s) {
        weights[j0].push_back(aiVertexWeight(r * sides + s, 1 - t));
        // Ring 0 falls exactly on joint 0, so t is 0 and no zero weight is stored for joint 1.
        if (t > 0 && j0 + 1 < joints) weights[j0 + 1].push_back(aiVertexWeight(r * sides + s, t));
      }
    }
    mesh->mNumBones = joints;
    mesh->mBones = new aiBone*[joints];
    for (unsigned j = 0; j < joints; ++j) {
      aiBone* bone = new aiBone;
      bone->mName = chain[j]->mName;
      // Multiplies the parents in from the left up to the root to get the joint's rest transform
      // in scene space. Its inverse takes a vertex from there into the joint's own space: joint 30
      // rests at height 3.0, so its offset moves by -3.0. The mesh's node keeps the identity
      // transform, so mesh space and scene space agree here.
      aiMatrix4x4 global = chain[j]->mTransformation;
      for (aiNode* p = chain[j]->mParent; p; p = p->mParent) global = p->mTransformation * global;
      bone->mOffsetMatrix = global.Inverse();
      bone->mNumWeights = unsigned(weights[j].size());
      bone->mWeights = new aiVertexWeight[weights[j].size()];
      std::copy(weights[j].begin(), weights[j].end(), bone->mWeights);
      mesh->mBones[j] = bone;
    }
    scene->mNumMeshes = 1;
    scene->mMeshes = new aiMesh* [1] { mesh };

    aiAnimation* anim = new aiAnimation;
    anim->mName = "Sway";
    anim->mTicksPerSecond = 30;
    anim->mDuration = 300;
    anim->mNumChannels = joints;
    anim->mChannels = new aiNodeAnim*[joints];
    for (unsigned j = 0; j < joints; ++j) {
      aiNodeAnim* c = new aiNodeAnim;
      c->mNodeName = chain[j]->mName;
      // 300 ticks at 30 per second make 10 s, and a key at both ends makes 301.
      unsigned keys = 301;
      c->mNumPositionKeys = c->mNumRotationKeys = c->mNumScalingKeys = keys;
      c->mPositionKeys = new aiVectorKey[keys];
      c->mRotationKeys = new aiQuatKey[keys];
      c->mScalingKeys = new aiVectorKey[keys];
      for (unsigned k = 0; k < keys; ++k) {
        // Animated keys replace the node's own transform rather than add to it, so the rest offset
        // is repeated here. With zeros the whole chain would collapse onto the origin while
        // playing.
        c->mPositionKeys[k] = aiVectorKey(k, aiVector3D(0, j ? height / joints : 0, 0));
        // A swing of at most 0.05 radians about z, shifted by one radian of phase per joint, so
        // neighbouring joints turn differently. The turns add up along the chain.
        c->mRotationKeys[k] = aiQuatKey(k, aiQuaternion(aiVector3D(0, 0, 1), 0.05f * std::sin(k * 0.1f + j)));
        c->mScalingKeys[k] = aiVectorKey(k, aiVector3D(1, 1, 1));
      }
      anim->mChannels[j] = c;
    }
    scene->mNumAnimations = 1;
    scene->mAnimations = new aiAnimation* [1] { anim };
    std::string out = folder().file("column.glb");
    Assimp::Exporter exporter;
    if (exporter.Export(scene, "glb2", out) != aiReturn_SUCCESS) out.clear();
    // Deleting the scene also frees the nodes, mesh, material and animation hung on it, which is
    // why they and their arrays are made with new and never freed one by one.
    delete scene;
    return out;
  }();
  return path;
}

std::string big_picture() {
  static std::string path = [] {
    const int side = 2048;
    std::vector<uint8_t> rgba(size_t(side) * side * 4);
    // A fixed start value gives the same picture in every run.
    uint32_t noise = 1;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        noise = noise * 1664525u + 1013904223u;
        uint8_t* p = &rgba[(size_t(y) * side + x) * 4];
        // Red and green are ramps that just fit a byte (2047 / 8 = 255). Blue adds the top four
        // bits of the noise, 0 to 15, to a pattern and wraps at 256. Alpha falls from 255 in the
        // top row to 128 in the bottom one, so the picture is truly translucent.
        p[0] = uint8_t(x / 8), p[1] = uint8_t(y / 8), p[2] = uint8_t((x ^ y) + (noise >> 28));
        p[3] = uint8_t(255 - y / 16);
      }
    }
    std::string out = folder().file("picture.png");
    if (!stbi_write_png(out.c_str(), side, side, 4, rgba.data(), side * 4)) out.clear();
    return out;
  }();
  return path;
}

std::string long_sound() {
  static std::string path = [] {
    std::string out = folder().file("sound.wav");
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(out.c_str(), SFM_WRITE, &info);
    if (!file) return std::string();
    std::vector<float> samples(48000 * 2);
    for (int second = 0; second < 60; ++second) {
      for (size_t f = 0; f < 48000; ++f) {
        // Time runs on across the one-second blocks, so the tones have no jump where one block
        // meets the next.
        double t = second + f / 48000.0;
        samples[2 * f] = float(0.4 * std::sin(2 * M_PI * 440 * t));
        samples[2 * f + 1] = float(0.3 * std::sin(2 * M_PI * 660 * t));
      }
      // The count is in frames, not floats: 48000 frames are the 96000 values in the buffer.
      sf_writef_float(file, samples.data(), 48000);
    }
    sf_close(file);
    return out;
  }();
  return path;
}

// The timed loop shared by the three converters. The input path is an argument, so its file is
// written before timing begins. Output and report are new in each pass, so no pass reuses the
// capacity of an earlier one.
template <bool (*Convert)(const std::string&, const ImportOptions&, std::vector<uint8_t>*, ImportReport*)>
void run(benchmark::State& state, const std::string& path) {
  if (path.empty()) {
    state.SkipWithError("could not write the input");
    return;
  }
  ImportOptions options;
  options.fps = 30;
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> out;
    ImportReport report;
    if (!Convert(path, options, &out, &report)) {
      state.SkipWithError(report.error.c_str());
      return;
    }
    bytes = out.size();
  }
  state.counters["output_bytes"] = double(bytes);
}

void BM_ImportSkinnedModel(benchmark::State& state) { run<convert_model>(state, skinned_model()); }
void BM_ImportImage2048(benchmark::State& state) { run<convert_image>(state, big_picture()); }
void BM_ImportSound60s(benchmark::State& state) { run<convert_sound>(state, long_sound()); }

// The encoder the sound import is measured against, as a user would run it.
void BM_OggencSound60s(benchmark::State& state) {
  const std::string input = long_sound(), output = folder().file("oggenc.ogg");
  std::vector<std::string> args = {"oggenc", "-Q", "--resample", "44100", "-o", output, input};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which therefore must not change while argv is in
  // use.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t child = -1;
    int status = 0;
    // The order matters: child is waited for only after a successful spawn, and the exit code
    // means something only once WIFEXITED holds. Waiting here puts the whole run of the encoder,
    // from start to exit, inside the pass.
    if (posix_spawnp(&child, "oggenc", nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("oggenc did not run (Debian: vorbis-tools)");
      return;
    }
  }
}

// Resamples a sine at `frequency` from 48000 to 44100 Hz and fits the exact sine to the
// middle of the result: its gain (dB) and the ratio of it to what remains (dB).
void resampled_sine(int converter, double frequency, double* gain_db, double* snr_db) {
  const size_t frames = 48000;
  std::vector<float> in(frames), out(frames);
  for (size_t i = 0; i < frames; ++i) in[i] = float(0.5 * std::sin(2 * M_PI * frequency * double(i) / 48000));
  SRC_DATA data{};
  data.data_in = in.data(), data.input_frames = long(frames);
  data.data_out = out.data(), data.output_frames = long(frames);
  data.src_ratio = 44100.0 / 48000, data.end_of_input = 1;
  src_simple(&data, converter, 1);
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  // Leaves out 4000 samples at either end, where the filter runs over the edges of the signal and
  // the output is not yet a steady sine.
  const size_t from = 4000, to = size_t(data.output_frames_gen) - 4000;
  auto wave = [&](size_t i, double* s, double* c) {
    *s = std::sin(2 * M_PI * frequency * double(i) / 44100),
    *c = std::cos(2 * M_PI * frequency * double(i) / 44100);
  };
  for (size_t i = from; i < to; ++i) {
    double s, c;
    wave(i, &s, &c);
    ss += s * s, cc += c * c, sc += s * c, ys += out[i] * s, yc += out[i] * c;
  }
  // Least squares for a * sin + b * cos, solved from the 2x2 normal equations. Having both terms
  // absorbs any phase shift, so a delay does not count as noise. The determinant vanishes at 0 and
  // 22050 Hz, where the sine term is zero throughout; callers stay between them.
  const double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double signal = 0, noise = 0;
  for (size_t i = from; i < to; ++i) {
    double s, c;
    wave(i, &s, &c);
    const double fit = a * s + b * c;
    // Whatever the fitted sine does not explain counts as noise, aliases and distortion included.
    signal += fit * fit, noise += (out[i] - fit) * (out[i] - fit);
  }
  *gain_db = 20 * std::log10(std::sqrt(a * a + b * b) / 0.5);
  *snr_db = 10 * std::log10(signal / noise);
}

// One converter on the minute of stereo; counters: its SNR on a 1 kHz sine and the highest
// frequency it passes within 0.1 dB.
void BM_Resample60s(benchmark::State& state) {
  const int converter = int(state.range(0));
  // Interleaved stereo. The exact result is 2,646,000 frames; the extra 1024 floats leave room for
  // 512 more.
  std::vector<float> in(size_t(48000) * 60 * 2), out(size_t(44100) * 60 * 2 + 1024);
  for (size_t i = 0; i < in.size(); ++i) in[i] = float(0.4 * std::sin(double(i) * 0.03));
  for (auto _ : state) {
    SRC_DATA data{};
    data.data_in = in.data(), data.input_frames = 48000 * 60;
    data.data_out = out.data(), data.output_frames = long(out.size() / 2);
    data.src_ratio = 44100.0 / 48000, data.end_of_input = 1;
    if (src_simple(&data, converter, 2) != 0) state.SkipWithError("resampling failed");
    benchmark::DoNotOptimize(out.data());
  }
  // The quality figures are taken after the loop, so they add nothing to the measured time.
  double gain = 0, snr = 0, band = 0;
  resampled_sine(converter, 1000, &gain, &snr);
  state.counters["snr_db"] = snr;
  // Climbs in 50 Hz steps and stops at the first tone more than 0.1 dB off, whether louder or
  // quieter. If 20000 passes and 20050 does not, the band is 20000; it stays 0 when 2000 already
  // fails, and 22000 is the highest possible value.
  for (double f = 2000; f < 22050; f += 50) {
    double g, ignored;
    resampled_sine(converter, f, &g, &ignored);
    if (std::fabs(g) > 0.1) break;
    band = f;
  }
  state.counters["band_hz"] = band;
  state.SetLabel(src_get_name(converter));
}

BENCHMARK(BM_ImportSkinnedModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportImage2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportSound60s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OggencSound60s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resample60s)
    ->Arg(SRC_SINC_BEST_QUALITY)
    ->Arg(SRC_SINC_MEDIUM_QUALITY)
    ->Arg(SRC_SINC_FASTEST)
    ->Unit(benchmark::kMillisecond);

}  // namespace
