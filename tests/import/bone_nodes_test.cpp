// Bones resolved to the nodes a file designates, not to the first node of their name: a
// hand-written glTF whose mesh nodes carry the bones' names (as Blender exports them),
// imported by the real tool, loaded and skinned by stoat, against an evaluation of the
// glTF itself that finds joints by node index.
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>

#include "import_fixture.h"
#include "model/model.h"
#include "render/skinning.h"
#include "render/vram.h"

using namespace import_test;

namespace {

// ---- A small glTF, written as JSON and a binary buffer -------------------------------

struct D3 {
  double x, y, z;
};
struct D4 {
  double x, y, z, w;
};

// The position in GltfModel::nodes is a node's identity: children, roots, channels and skin joints
// all refer to nodes by that index, while names may repeat.
struct GltfNode {
  std::string name;
  D3 translation{0, 0, 0};
  D4 rotation{0, 0, 0, 1};
  std::vector<int> children;
  int mesh = -1;  // with the one skin
};

// times must be non-empty and strictly rising with one value per entry, because sample() reads
// both ends and divides by the gap between neighbouring keys.
struct Channel {
  int node;
  bool rotation;  // else translation
  std::vector<double> times;
  std::vector<D4> values;  // translations use x, y, z
};

struct GltfAnimation {
  std::string name;
  std::vector<Channel> channels;
};

// joints hold positions in skin_joints, not node indices: in robot() joint 1 means skin_joints[1],
// which is node 6. The weights have to sum to 1, since evaluate() does not normalise them.
struct GltfVertex {
  D3 position;
  int joints[2];
  double weights[2];
};

struct GltfModel {
  std::vector<GltfNode> nodes;
  std::vector<int> roots;
  std::vector<std::vector<GltfVertex>> meshes;  // each a column of quads, 3 vertices a face
  std::vector<int> skin_joints;                 // node indices
  std::vector<GltfAnimation> animations;
};

// Collects the binary data together with the JSON lists that describe it. Each add() makes one
// view and one accessor, so the number it returns indexes both lists.
struct Buffer {
  std::vector<uint8_t> bytes;
  std::string views, accessors;
  int count = 0;
  int add(const void* data, size_t size, int items, const char* component_type, const char* type,
          const std::string& extra = "") {
    while (bytes.size() % 4) bytes.push_back(0);
    // Taken after the padding, so each block starts on a multiple of 4, as float data requires:
    // with 6 bytes already stored, two zeros follow and the offset is 8.
    size_t at = bytes.size();
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    if (count) views += ",", accessors += ",";
    views += "{\"buffer\":0,\"byteOffset\":" + std::to_string(at) +
             ",\"byteLength\":" + std::to_string(size) + "}";
    accessors += "{\"bufferView\":" + std::to_string(count) + ",\"componentType\":" + component_type +
                 ",\"count\":" + std::to_string(items) + ",\"type\":\"" + type + "\"" + extra + "}";
    return count++;
  }
};

// Nine significant digits bring any float back exactly, so bounds written as text agree with the
// floats in the buffer.
std::string number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// Inverse bind matrices: each joint's rest placement, inverted (joints only translate at rest).
std::vector<float> inverse_binds(const GltfModel& m, const std::vector<D3>& rest_origin) {
  std::vector<float> out;
  for (int j : m.skin_joints) {
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // glTF stores matrices by column, so the translation sits in elements 12 to 14. The Head
    // joint, resting at (0, 3, 0), gets -3 in element 13.
    matrix[12] = float(-rest_origin[size_t(j)].x);
    matrix[13] = float(-rest_origin[size_t(j)].y);
    matrix[14] = float(-rest_origin[size_t(j)].z);
    out.insert(out.end(), matrix, matrix + 16);
  }
  return out;
}

std::string mesh_json(const std::vector<GltfVertex>& mesh, Buffer* buffer) {
  std::vector<float> positions, weights;
  std::vector<uint8_t> joints;
  std::vector<uint16_t> indices;
  // The bounds start inside out so that the first vertex sets both; glTF requires min and max on a
  // POSITION accessor.
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (const GltfVertex& v : mesh) {
    float p[3] = {float(v.position.x), float(v.position.y), float(v.position.z)};
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
    positions.insert(positions.end(), p, p + 3);
    // Joints and weights come in fours in glTF, so the two spare slots point at joint 0 with
    // weight 0 and add nothing.
    joints.insert(joints.end(), {uint8_t(v.joints[0]), uint8_t(v.joints[1]), 0, 0});
    weights.insert(weights.end(), {float(v.weights[0]), float(v.weights[1]), 0, 0});
    // Indices simply count up, as the vertices already come three to a face. 16 bits allow 65536
    // vertices a mesh; column() makes 72.
    indices.push_back(uint16_t(indices.size()));
  }
  std::string bounds = ",\"min\":[" + number(lo[0]) + "," + number(lo[1]) + "," + number(lo[2]) +
                       "],\"max\":[" + number(hi[0]) + "," + number(hi[1]) + "," + number(hi[2]) + "]";
  int p = buffer->add(positions.data(), 4 * positions.size(), int(mesh.size()), "5126", "VEC3", bounds);
  int j = buffer->add(joints.data(), joints.size(), int(mesh.size()), "5121", "VEC4");
  int w = buffer->add(weights.data(), 4 * weights.size(), int(mesh.size()), "5126", "VEC4");
  int i = buffer->add(indices.data(), 2 * indices.size(), int(indices.size()), "5123", "SCALAR");
  return "{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
         ",\"JOINTS_0\":" + std::to_string(j) + ",\"WEIGHTS_0\":" + std::to_string(w) +
         "},\"indices\":" + std::to_string(i) + "}]}";
}

std::string animation_json(const GltfAnimation& a, Buffer* buffer) {
  std::string samplers, channels;
  for (size_t c = 0; c < a.channels.size(); ++c) {
    const Channel& ch = a.channels[c];
    std::vector<float> times(ch.times.begin(), ch.times.end()), values;
    for (const D4& v : ch.values) {
      values.insert(values.end(), {float(v.x), float(v.y), float(v.z)});
      if (ch.rotation) values.push_back(float(v.w));
    }
    std::string range = ",\"min\":[" + number(times.front()) + "],\"max\":[" + number(times.back()) + "]";
    int in = buffer->add(times.data(), 4 * times.size(), int(times.size()), "5126", "SCALAR", range);
    // The element count is that of the times, not of the floats: three rotation keys are 12 floats
    // but 3 items.
    int out = buffer->add(values.data(), 4 * values.size(), int(times.size()), "5126",
                          ch.rotation ? "VEC4" : "VEC3");
    if (c) samplers += ",", channels += ",";
    samplers += "{\"input\":" + std::to_string(in) + ",\"output\":" + std::to_string(out) +
                ",\"interpolation\":\"LINEAR\"}";
    channels += "{\"sampler\":" + std::to_string(c) + ",\"target\":{\"node\":" + std::to_string(ch.node) +
                ",\"path\":\"" + (ch.rotation ? "rotation" : "translation") + "\"}}";
  }
  return "{\"name\":\"" + a.name + "\",\"samplers\":[" + samplers + "],\"channels\":[" + channels + "]}";
}

// Writes the .gltf and its .bin side by side. Meshes, inverse binds and animations must all be in
// the buffer before the JSON is put together, which needs the final size and the finished lists.
// Names are not escaped, so they must not hold quotes or backslashes.
void write_gltf(const GltfModel& m, const std::vector<D3>& rest_origin, const std::string& path) {
  Buffer buffer;
  std::string meshes;
  for (size_t i = 0; i < m.meshes.size(); ++i) meshes += (i ? "," : "") + mesh_json(m.meshes[i], &buffer);
  std::vector<float> binds = inverse_binds(m, rest_origin);
  int bind = buffer.add(binds.data(), 4 * binds.size(), int(m.skin_joints.size()), "5126", "MAT4");
  std::string animations;
  for (size_t i = 0; i < m.animations.size(); ++i)
    animations += (i ? "," : "") + animation_json(m.animations[i], &buffer);
  std::string nodes;
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    const GltfNode& n = m.nodes[i];
    nodes += std::string(i ? "," : "") + "{\"name\":\"" + n.name + "\",\"translation\":[" +
             number(n.translation.x) + "," + number(n.translation.y) + "," + number(n.translation.z) +
             "],\"rotation\":[" + number(n.rotation.x) + "," + number(n.rotation.y) + "," +
             number(n.rotation.z) + "," + number(n.rotation.w) + "]";
    if (n.mesh >= 0) nodes += ",\"mesh\":" + std::to_string(n.mesh) + ",\"skin\":0";
    if (!n.children.empty()) {
      nodes += ",\"children\":[";
      for (size_t c = 0; c < n.children.size(); ++c) nodes += (c ? "," : "") + std::to_string(n.children[c]);
      nodes += "]";
    }
    nodes += "}";
  }
  std::string joints, roots;
  for (size_t i = 0; i < m.skin_joints.size(); ++i)
    joints += (i ? "," : "") + std::to_string(m.skin_joints[i]);
  for (size_t i = 0; i < m.roots.size(); ++i) roots += (i ? "," : "") + std::to_string(m.roots[i]);
  const std::string bin = std::filesystem::path(path).stem().string() + ".bin";
  std::string json = "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[" + roots +
                     "]}],\"nodes\":[" + nodes + "],\"meshes\":[" + meshes + "],\"skins\":[{\"joints\":[" +
                     joints + "],\"inverseBindMatrices\":" + std::to_string(bind) + "}],\"animations\":[" +
                     animations + "],\"buffers\":[{\"uri\":\"" + bin +
                     "\",\"byteLength\":" + std::to_string(buffer.bytes.size()) + "}],\"bufferViews\":[" +
                     buffer.views + "],\"accessors\":[" + buffer.accessors + "]}";
  std::ofstream(path) << json;
  write_bytes((std::filesystem::path(path).parent_path() / bin).string(), buffer.bytes);
}

// ---- The glTF evaluated by node index -------------------------------------------------

struct Affine {
  double m[3][4];
  D3 apply(const D3& v) const {
    return D3{m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z + m[0][3],
              m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z + m[1][3],
              m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z + m[2][3]};
  }
  Affine operator*(const Affine& b) const {
    Affine r{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) {
        // Accounts for the last row 0 0 0 1 that neither matrix stores: its 1 carries this
        // matrix's translation into the product.
        r.m[i][j] = (j == 3 ? m[i][3] : 0);
        for (int k = 0; k < 3; ++k) r.m[i][j] += m[i][k] * b.m[k][j];
      }
    return r;
  }
};

// Rotates by the unit quaternion q, then moves by t. A quarter turn about z, q = (0, 0, 0.707,
// 0.707), gives the first column (0, 1, 0), so x goes to y.
Affine trs(const D3& t, const D4& q) {
  double x = q.x, y = q.y, z = q.z, w = q.w;
  return Affine{{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), t.x},
                 {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x), t.y},
                 {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y), t.z}}};
}

D4 slerp(D4 a, D4 b, double f) {
  double d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // q and -q are the same rotation; flipping one when the dot product is negative makes the blend
  // take the shorter way round.
  if (d < 0) b = D4{-b.x, -b.y, -b.z, -b.w}, d = -d;
  double ka = 1 - f, kb = f;
  // Nearly equal rotations keep the linear weights, since the sine to divide by is close to 0;
  // normalising the result restores unit length.
  if (d < 0.9999) {
    double angle = std::acos(d), s = std::sin(angle);
    ka = std::sin((1 - f) * angle) / s, kb = std::sin(f * angle) / s;
  }
  D4 r{ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z, ka * a.w + kb * b.w};
  double n = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
  return D4{r.x / n, r.y / n, r.z / n, r.w / n};
}

D4 sample(const Channel& ch, double t) {
  if (t <= ch.times.front()) return ch.values.front();
  if (t >= ch.times.back()) return ch.values.back();
  // Here t lies strictly between the first and last keys, so the search stops at a valid k. Nod at
  // frame 22 has t = 0.733, which gives k = 2 and f = 0.467: about 12.7 degrees on the way from 50
  // to -30.
  size_t k = 1;
  while (ch.times[k] < t) ++k;
  double f = (t - ch.times[k - 1]) / (ch.times[k] - ch.times[k - 1]);
  const D4 &a = ch.values[k - 1], &b = ch.values[k];
  if (ch.rotation) return slerp(a, b, f);
  return D4{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f, 0};
}

// Every vertex of every mesh at `seconds` into animation `anim` (-1: rest), in stoat's
// Z-up axes: the sum over its joints of w * global(joint node) * inverse bind * v.
std::vector<D3> evaluate(const GltfModel& m, const std::vector<D3>& rest_origin, int anim, double seconds) {
  std::vector<Affine> local(m.nodes.size()), global(m.nodes.size());
  for (size_t n = 0; n < m.nodes.size(); ++n) {
    D3 t = m.nodes[n].translation;
    D4 r = m.nodes[n].rotation;
    for (const Channel& ch : anim >= 0 ? m.animations[size_t(anim)].channels : std::vector<Channel>{}) {
      // Matched by index: of the three nodes called Head, only number 6 is ever moved.
      if (ch.node != int(n)) continue;
      D4 v = sample(ch, seconds);
      if (ch.rotation)
        r = v;
      else
        t = D3{v.x, v.y, v.z};
    }
    local[n] = trs(t, r);
  }
  std::function<void(int, const Affine&)> walk = [&](int n, const Affine& up) {
    global[size_t(n)] = up * local[size_t(n)];
    for (int c : m.nodes[size_t(n)].children) walk(c, global[size_t(n)]);
  };
  for (int root : m.roots) walk(root, trs(D3{0, 0, 0}, D4{0, 0, 0, 1}));
  std::vector<D3> out;
  for (const auto& mesh : m.meshes) {
    for (const GltfVertex& v : mesh) {
      D3 sum{0, 0, 0};
      for (int k = 0; k < 2; ++k) {
        int node = m.skin_joints[size_t(v.joints[k])];
        const D3& o = rest_origin[size_t(node)];
        // Subtracting the rest origin is the whole inverse bind, because the joints have no
        // rotation at rest. The transform of the node that carries the mesh is left out, as glTF
        // prescribes for skinned meshes.
        D3 p = global[size_t(node)].apply(D3{v.position.x - o.x, v.position.y - o.y, v.position.z - o.z});
        sum = D3{sum.x + v.weights[k] * p.x, sum.y + v.weights[k] * p.y, sum.z + v.weights[k] * p.z};
      }
      // Turns Y-up into Z-up: a point at (0, 3, 0) comes out at (0, 0, 3), and +z becomes -y.
      out.push_back(D3{sum.x, -sum.z, sum.y});
    }
  }
  return out;
}

// ---- The robot: mesh nodes named like the bones they hang from ------------------------

D4 turn(double degrees, D3 axis) {
  // Half the angle in radians, hence 360: 90 degrees gives 0.785. The axis must have unit length.
  double h = degrees * M_PI / 360, s = std::sin(h);
  return D4{axis.x * s, axis.y * s, axis.z * s, std::cos(h)};
}

// A box of faces around a vertical segment, each vertex weighted between two joints by height.
std::vector<GltfVertex> column(double y0, double y1, double half, int lower, int upper) {
  std::vector<GltfVertex> out;
  const int rings = 4;
  auto at = [&](int ring, int corner) {
    // The first ring belongs wholly to lower and the last wholly to upper. Between 1 and 3 the
    // rings lie at 1, 1.67, 2.33 and 3, with f at 0, 1/3, 2/3 and 1.
    double y = y0 + (y1 - y0) * ring / (rings - 1), f = double(ring) / (rings - 1);
    // Bit 0 of the corner picks the side in x and bit 1 the side in z, so the way round the box is
    // 0, 1, 3, 2.
    double x = corner & 1 ? half : -half, z = corner & 2 ? half : -half;
    return GltfVertex{D3{x + 0.1 * ring, y, z}, {lower, upper}, {1 - f, f}};
  };
  for (int r = 0; r + 1 < rings; ++r) {
    for (int c : {0, 1, 3, 2}) {
      int d = c == 0 ? 1 : c == 1 ? 3 : c == 3 ? 2 : 0;
      GltfVertex a = at(r, c), b = at(r, d), e = at(r + 1, d), g = at(r + 1, c);
      out.insert(out.end(), {a, b, e, a, e, g});
    }
  }
  return out;
}

// Mesh nodes 1 and 2 come before joints 5 and 6 of the same names, so a search for the first node
// by name would find the wrong ones. rest_origin holds global positions and must follow any change
// to a rest translation: node 6 sits 2 above node 5, hence its y of 3.
GltfModel robot(std::vector<D3>* rest_origin) {
  GltfModel m;
  // 0 Robot > [1 Torso (mesh), 2 Head (mesh), 3 Head (empty, far off), 4 Armature > 5 Torso > 6 Head]
  m.nodes = {{"Robot", {0, 0, 0}, {0, 0, 0, 1}, {1, 2, 3, 4}, -1},
             {"Torso", {0, 0, 0}, {0, 0, 0, 1}, {}, 0},
             {"Head", {0, 0, 0}, {0, 0, 0, 1}, {}, 1},
             {"Head", {6, 0, 0}, {0, 0, 0, 1}, {}, -1},
             {"Armature", {0, 0, 0}, {0, 0, 0, 1}, {5}, -1},
             {"Torso", {0, 1, 0}, {0, 0, 0, 1}, {6}, -1},
             {"Head", {0, 2, 0}, {0, 0, 0, 1}, {}, -1}};
  m.roots = {0};
  m.skin_joints = {5, 6};
  *rest_origin = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {6, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 3, 0}};
  // The first mesh blends from Torso to Head. The second names joint 1 twice, so its weights still
  // sum to 1 and it follows Head alone.
  m.meshes = {column(1, 3, 0.5, 0, 1), column(3, 4, 0.3, 1, 1)};
  // Lean turns and moves node 5 on different key times: at 0.5 s the turn is halfway to its next
  // key, the move only a quarter.
  m.animations = {
      {"Nod", {{6, true, {0, 0.5, 1}, {turn(0, {1, 0, 0}), turn(50, {1, 0, 0}), turn(-30, {1, 0, 0})}}}},
      {"Lean",
       {{5, true, {0, 1, 2}, {turn(0, {0, 0, 1}), turn(40, {0, 0, 1}), turn(-20, {0, 0, 1})}},
        {5, false, {0, 2}, {D4{0, 1, 0, 0}, D4{0.5, 1.5, 0, 0}}},
        {6, true, {0, 2}, {turn(0, {0, 1, 0}), turn(90, {0, 1, 0})}}}}};
  return m;
}

double distance(const Vec3& a, const D3& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

}  // namespace

TEST(BoneNodes, MeshNodesNamedLikeBonesDoNotTakeTheirPlace) {
  Scratch dir;
  std::vector<D3> rest_origin;
  GltfModel source = robot(&rest_origin);
  const std::string path = dir.file("robot.gltf");
  write_gltf(source, rest_origin, path);
  ToolRun run = run_import("--fps 30 " + quote(path));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  Loaded loaded(dir.file("robot.iqm"));
  ASSERT_TRUE(loaded.ok);
  Model& model = loaded.record.model;
  Animation& animation = loaded.record.animation;
  // One skeleton, Torso > Head: not the mesh nodes, not the empty of the same name.
  ASSERT_EQ(model.joint_count, 2u);
  int roots = 0;
  // A negative parent marks a root; a second one would mean that Head does not hang from Torso.
  for (uint32_t j = 0; j < model.joint_count; ++j) roots += model.joints[j].parent < 0;
  EXPECT_EQ(roots, 1);

  const std::vector<D3> rest = evaluate(source, rest_origin, -1, 0);
  const double tolerance = 1e-4 * 4.0;  // the robot is 4 units tall
  // Pairs each source vertex with the imported one nearest to it at rest, so the test does not
  // depend on the order or number of vertices the tool writes. Source vertices at the same spot
  // carry the same weights, so one match serves them all.
  std::vector<uint32_t> match(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    double best = 1e30;
    for (uint32_t v = 0; v < model.vertex_count; ++v) {
      double d = distance(model.positions[v], rest[i]);
      if (d < best) best = d, match[i] = v;
    }
    ASSERT_LT(best, tolerance) << "source vertex " << i;
  }
  ASSERT_EQ(animation.anim_count, 2u);
  for (uint32_t a = 0; a < 2; ++a) {
    const uint32_t frames = animation.anims[a].num_frames;
    // Both ends count: 1 s at 30 frames a second makes 31 frames, and 2 s make 61.
    EXPECT_EQ(frames, a == 0 ? 31u : 61u);
    for (uint32_t frame : {0u, 5u, 15u, 22u, frames - 1}) {
      // The 30 has to equal the --fps given above. evaluate() lists the vertices in the same order
      // on each call, so match[i] still belongs to want[i].
      const std::vector<D3> want = evaluate(source, rest_origin, int(a), frame / 30.0);
      double worst = 0;
      for (size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, distance(skin(model, &animation, a, frame, match[i]), want[i]));
      EXPECT_LT(worst, tolerance) << source.animations[a].name << " frame " << frame;
    }
  }
}

TEST(BoneNodes, TwoNodesAlikeAreNamedInAWarning) {
  Scratch dir;
  std::vector<D3> rest_origin;
  GltfModel source = robot(&rest_origin);
  // An empty exactly where the Head joint rests: nothing in the file tells them apart.
  source.nodes[3].translation = D3{0, 3, 0};
  // Keeps the table in step with the moved node; the inverse binds read only entries 5 and 6.
  rest_origin[3] = D3{0, 3, 0};
  const std::string path = dir.file("robot.gltf");
  write_gltf(source, rest_origin, path);
  ToolRun run = run_import(quote(path));
  ASSERT_EQ(run.status, 0) << run.err;
  // The expected text stops just before the node that is followed, so the test does not fix which
  // of the three it is.
  EXPECT_NE(run.err.find("warning: " + path +
                         ": bone 'Head' names several nodes alike (Robot/Head (with a mesh), "
                         "Robot/Head, Robot/Armature/Torso/Head): it follows "),
            std::string::npos)
      << run.err;
}
