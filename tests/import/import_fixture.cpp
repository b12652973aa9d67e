// Shared pieces of the stoat-import tests: scratch folders, the tool run, the skinned scene.
#include "import_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "render/skinning.h"
#include "render/vram.h"

namespace import_test {

Scratch::Scratch() {
  // mkdtemp overwrites the X characters in place, hence a writable string; if it fails, path is
  // not set.
  std::string pattern = (std::filesystem::temp_directory_path() / "stoat-import-XXXXXX").string();
  if (mkdtemp(pattern.data())) path = pattern;
}

Scratch::~Scratch() {
  // Given an error code, remove_all reports a failed removal there instead of throwing, which
  // would end the program from a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// Within single quotes the shell takes everything literally but the quote itself, which here
// closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
std::string quote(const std::string& path) {
  std::string out = "'";
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A file that cannot be opened reads as an empty vector.
std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// popen captures only standard output, so standard error goes through a temporary file. args and
// prefix reach the shell as they are: paths in args need quote(), and a prefix needs its own
// trailing space.
ToolRun run_import(const std::string& args, const std::string& prefix) {
  ToolRun run;
  char err_name[] = "/tmp/stoat-import-err-XXXXXX";
  int fd = mkstemp(err_name);
  if (fd < 0) return run;
  close(fd);
  std::string command = prefix + std::string(STOAT_TOOLS_DIR) + "/stoat-import " + args + " 2>" + err_name;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe) {
    char chunk[512];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.out.append(chunk, got);
    // pclose waits for the command to end, so it must come before the error file is read. Anything
    // but a normal exit gives -1.
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::vector<uint8_t> err = read_bytes(err_name);
  run.err.assign(err.begin(), err.end());
  unlink(err_name);
  return run;
}

std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // directory_iterator promises no order, so sorting is what makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Makes a node that only translates and hangs it on parent, growing the child array by one. The
// parent then owns it, as aiNode deletes its children; with a null parent the caller does.
aiNode* node(const char* name, aiVector3D at, aiNode* parent) {
  aiNode* n = new aiNode(name);
  n->mTransformation = aiMatrix4x4(aiVector3D(1, 1, 1), aiQuaternion(), at);
  n->mParent = parent;
  if (parent) {
    aiNode** children = new aiNode*[parent->mNumChildren + 1];
    for (unsigned i = 0; i < parent->mNumChildren; ++i) children[i] = parent->mChildren[i];
    children[parent->mNumChildren] = n;
    delete[] parent->mChildren;
    parent->mChildren = children;
    ++parent->mNumChildren;
  }
  return n;
}

aiMatrix4x4 global(const aiNode* n) {
  aiMatrix4x4 m = n->mTransformation;
  // Ancestors multiply on the left: Hip at (0, 1, 0) under Armature at (0.5, 0, 0.2) lands at
  // (0.5, 1, 0.2).
  for (const aiNode* p = n->mParent; p; p = p->mParent) m = p->mTransformation * m;
  return m;
}

aiQuaternion turn(aiVector3D axis, float degrees) {
  return aiQuaternion(axis.Normalize(), degrees * float(M_PI) / 180.0f);
}

// time is in ticks, not seconds; evaluate_skin() does the conversion.
struct Key {
  double time;
  aiVector3D position;
  aiQuaternion rotation;
};

// Position, rotation and scale keys at the same times, as COLLADA's exporter needs them.
aiNodeAnim* channel(const char* name, const std::vector<Key>& keys) {
  aiNodeAnim* c = new aiNodeAnim;
  c->mNodeName = name;
  unsigned n = unsigned(keys.size());
  c->mNumPositionKeys = c->mNumRotationKeys = c->mNumScalingKeys = n;
  c->mPositionKeys = new aiVectorKey[n];
  c->mRotationKeys = new aiQuatKey[n];
  c->mScalingKeys = new aiVectorKey[n];
  for (unsigned i = 0; i < n; ++i) {
    c->mPositionKeys[i] = aiVectorKey(keys[i].time, keys[i].position);
    c->mRotationKeys[i] = aiQuatKey(keys[i].time, keys[i].rotation);
    c->mScalingKeys[i] = aiVectorKey(keys[i].time, aiVector3D(1, 1, 1));
  }
  return c;
}

template <typename Key, typename Value>
Value sample(const Key* keys, unsigned count, double t, Value (*mix)(const Value&, const Value&, float)) {
  if (count == 0) return Value();
  if (t <= keys[0].mTime) return keys[0].mValue;
  for (unsigned i = 1; i < count; ++i) {
    if (t <= keys[i].mTime) {
      // Hip in Walk at 0.8 s is at tick 20, between keys 10 and 25: f = 0.667 and x = 0.08 + 0.12
      // * 0.667 = 0.16. Key times must rise strictly, or the divisor is 0.
      float f = float((t - keys[i - 1].mTime) / (keys[i].mTime - keys[i - 1].mTime));
      return mix(keys[i - 1].mValue, keys[i].mValue, f);
    }
  }
  return keys[count - 1].mValue;
}

aiVector3D lerp(const aiVector3D& a, const aiVector3D& b, float f) { return a + (b - a) * f; }
aiQuaternion slerp(const aiQuaternion& a, const aiQuaternion& b, float f) {
  aiQuaternion out;
  aiQuaternion::Interpolate(out, a, b, f);
  return out.Normalize();
}

}  // namespace

// Returns a Y-up scene that the caller owns, with arrays allocated the way Assimp's destructors
// free them. Spine has no weights and no keys, yet Chest hangs from it, so its offset counts: Hip
// rests at height 1, Chest at 1.75 and Head at 2.25.
aiScene* make_skinned_scene() {
  aiScene* scene = new aiScene;
  aiNode* root = node("Scene", aiVector3D(0, 0, 0), nullptr);
  scene->mRootNode = root;
  aiNode* armature = node("Armature", aiVector3D(0.5f, 0, 0.2f), root);
  aiNode* hip = node("Hip", aiVector3D(0, 1, 0), armature);
  aiNode* spine = node("Spine", aiVector3D(0, 0.5f, 0), hip);
  aiNode* chest = node("Chest", aiVector3D(0, 0.25f, 0), spine);
  aiNode* head = node("Head", aiVector3D(0, 0.5f, 0), chest);
  aiNode* body = node("Body", aiVector3D(0, 0, 0), armature);
  node("Lamp", aiVector3D(3, 3, 3), root);
  body->mNumMeshes = 1;
  body->mMeshes = new unsigned[1]{0};

  scene->mNumMaterials = 1;
  scene->mMaterials = new aiMaterial* [1] { new aiMaterial };
  aiString material_name("skin");
  scene->mMaterials[0]->AddProperty(&material_name, AI_MATKEY_NAME);

  aiMesh* mesh = new aiMesh;
  mesh->mName = "Body";
  mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
  mesh->mMaterialIndex = 0;
  const int rings = 4, sides = 4;
  mesh->mNumVertices = rings * sides;
  mesh->mVertices = new aiVector3D[mesh->mNumVertices];
  mesh->mNormals = new aiVector3D[mesh->mNumVertices];
  mesh->mTextureCoords[0] = new aiVector3D[mesh->mNumVertices];
  mesh->mNumUVComponents[0] = 2;
  // The fourth corner is pulled in to -0.2, so no mirroring or quarter turn maps a ring onto
  // itself.
  const float corner[4][2] = {{0.3f, 0.3f}, {-0.3f, 0.3f}, {-0.3f, -0.3f}, {0.3f, -0.2f}};
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < sides; ++s) {
      int v = r * sides + s;
      mesh->mVertices[v] = aiVector3D(corner[s][0], 1.0f + 0.5f * r, corner[s][1]);
      mesh->mNormals[v] = aiVector3D(corner[s][0], 0, corner[s][1]).Normalize();
      mesh->mTextureCoords[0][v] = aiVector3D(s / 4.0f, r / 3.0f, 0);
    }
  }
  mesh->mNumFaces = (rings - 1) * sides * 2;
  mesh->mFaces = new aiFace[mesh->mNumFaces];
  int f = 0;
  for (int r = 0; r + 1 < rings; ++r) {
    for (int s = 0; s < sides; ++s) {
      // a and b are neighbours on one ring, c and d the vertices above them. The modulo closes the
      // ring: for r = 0 and s = 3 they are 3, 0, 7 and 4.
      unsigned a = r * sides + s, b = r * sides + (s + 1) % sides, c = a + sides, d = b + sides;
      unsigned tri[2][3] = {{a, b, d}, {a, d, c}};
      for (auto& t : tri) {
        mesh->mFaces[f].mNumIndices = 3;
        mesh->mFaces[f].mIndices = new unsigned[3]{t[0], t[1], t[2]};
        ++f;
      }
    }
  }
  // Weights by ring.
  struct Weights {
    const char* bone;
    float w[4];
  };
  // For each ring the weights of the three bones sum to 1: ring 1 has 0.6 + 0.4, ring 2 has 0.8 +
  // 0.2.
  const Weights table[3] = {
      {"Hip", {1, 0.6f, 0, 0}}, {"Chest", {0, 0.4f, 0.8f, 0}}, {"Head", {0, 0, 0.2f, 1}}};
  // Must stay in the order of the table, since both are indexed by the same b.
  const aiNode* bone_nodes[3] = {hip, chest, head};
  mesh->mNumBones = 3;
  mesh->mBones = new aiBone*[3];
  for (int b = 0; b < 3; ++b) {
    aiBone* bone = new aiBone;
    bone->mName = table[b].bone;
    // Takes a point from Body's space into the bone's space at rest. Multiplied by the bone's
    // global rest transform it gives Body's own, so at rest skinning leaves the mesh where its
    // node puts it.
    bone->mOffsetMatrix = global(bone_nodes[b]).Inverse() * global(body);
    std::vector<aiVertexWeight> weights;
    for (int r = 0; r < rings; ++r)
      for (int s = 0; s < sides; ++s)
        if (table[b].w[r] > 0) weights.push_back(aiVertexWeight(unsigned(r * sides + s), table[b].w[r]));
    bone->mNumWeights = unsigned(weights.size());
    bone->mWeights = new aiVertexWeight[weights.size()];
    std::copy(weights.begin(), weights.end(), bone->mWeights);
    mesh->mBones[b] = bone;
  }
  // A rigid triangle on the head: no bones, it follows its node.
  aiNode* hat = node("Hat", aiVector3D(0, 0.3f, 0.1f), head);
  hat->mNumMeshes = 1;
  // Refers to the second mesh, so brim has to stay at index 1 of scene->mMeshes.
  hat->mMeshes = new unsigned[1]{1};
  aiMesh* brim = new aiMesh;
  brim->mName = "Brim";
  brim->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
  brim->mMaterialIndex = 0;
  brim->mNumVertices = 3;
  brim->mVertices = new aiVector3D[3]{{-0.2f, 0, 0}, {0.2f, 0, 0}, {0, 0.1f, 0.25f}};
  brim->mNormals = new aiVector3D[3]{{0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
  brim->mNumFaces = 1;
  brim->mFaces = new aiFace[1];
  brim->mFaces[0].mNumIndices = 3;
  brim->mFaces[0].mIndices = new unsigned[3]{0, 1, 2};
  scene->mNumMeshes = 2;
  scene->mMeshes = new aiMesh* [2] { mesh, brim };

  aiAnimation* walk = new aiAnimation;
  walk->mName = "Walk";
  // 25 ticks at 25 a second make Walk last 1 s; Wave has 48 ticks at 24 and lasts 2 s.
  walk->mTicksPerSecond = 25;
  walk->mDuration = 25;
  walk->mNumChannels = 4;
  walk->mChannels = new aiNodeAnim*[4];
  const aiVector3D z(0, 0, 1), x(1, 0, 0), y(0, 1, 0);
  walk->mChannels[0] = channel("Hip", {{0, {0, 1, 0}, turn(z, 0)},
                                       {10, {0.08f, 1.04f, 0.04f}, turn(z, 30)},
                                       {25, {0.2f, 1.1f, 0.1f}, turn(z, -20)}});
  // Chest has its last key at tick 17 of 25, so it holds 45 degrees for the rest of the animation.
  walk->mChannels[1] = channel("Chest", {{0, {0, 0.25f, 0}, turn(x, 0)}, {17, {0, 0.25f, 0}, turn(x, 45)}});
  walk->mChannels[2] = channel("Head", {{0, {0, 0.5f, 0}, turn(y, 0)}, {25, {0, 0.5f, 0}, turn(y, 90)}});
  walk->mChannels[3] =
      channel("Armature", {{0, {0.5f, 0, 0.2f}, turn(y, 0)}, {25, {1.0f, 0, 0.2f}, turn(y, 20)}});
  aiAnimation* wave = new aiAnimation;
  wave->mName = "Wave";
  wave->mTicksPerSecond = 24;
  wave->mDuration = 48;
  wave->mNumChannels = 1;
  wave->mChannels = new aiNodeAnim*[1];
  // The second step takes the short way: 258 and 68 degrees are 190 apart going back but 170 going
  // on, so at tick 36 the head is at 343 degrees, not 163.
  wave->mChannels[0] = channel(
      "Head",
      {{0, {0, 0.5f, 0}, turn(z, 88)}, {24, {0, 0.5f, 0}, turn(z, 258)}, {48, {0, 0.5f, 0}, turn(z, 68)}});
  scene->mNumAnimations = 2;
  scene->mAnimations = new aiAnimation* [2] { walk, wave };
  return scene;
}

// Computes the expected vertex positions, at rest when anim is negative. Meshes without bones come
// first, in node order, then skinned ones in mesh order: the scene above yields the 3 hat vertices
// before the 16 of the body. Comparing code has to reckon with that order.
std::vector<aiVector3D> evaluate_skin(const aiScene* scene, int anim, double seconds, bool y_up) {
  std::map<const aiNode*, aiMatrix4x4> locals;
  const aiAnimation* a = anim >= 0 ? scene->mAnimations[anim] : nullptr;
  std::function<void(const aiNode*)> walk = [&](const aiNode* n) {
    aiMatrix4x4 local = n->mTransformation;
    for (unsigned c = 0; a && c < a->mNumChannels; ++c) {
      const aiNodeAnim* ch = a->mChannels[c];
      if (ch->mNodeName != n->mName) continue;
      double tps = a->mTicksPerSecond > 0 ? a->mTicksPerSecond : 25;
      double t = seconds * tps;
      aiVector3D s0, p0;
      aiQuaternion r0;
      // The node's own scale, rotation and position fill in for any kind of key the channel lacks.
      n->mTransformation.Decompose(s0, r0, p0);
      aiVector3D p = ch->mNumPositionKeys ? sample(ch->mPositionKeys, ch->mNumPositionKeys, t, lerp) : p0;
      aiQuaternion r = ch->mNumRotationKeys ? sample(ch->mRotationKeys, ch->mNumRotationKeys, t, slerp) : r0;
      aiVector3D s = ch->mNumScalingKeys ? sample(ch->mScalingKeys, ch->mNumScalingKeys, t, lerp) : s0;
      local = aiMatrix4x4(s, r, p);
    }
    locals[n] = local;
    for (unsigned c = 0; c < n->mNumChildren; ++c) walk(n->mChildren[c]);
  };
  walk(scene->mRootNode);
  auto global_at = [&](const aiNode* n) {
    aiMatrix4x4 m = locals[n];
    for (const aiNode* p = n->mParent; p; p = p->mParent) m = locals[p] * m;
    return m;
  };
  std::vector<aiVector3D> out;
  auto turn = [&](aiVector3D v) { return y_up ? aiVector3D(v.x, -v.z, v.y) : v; };
  // Meshes without bones: where their nodes put them.
  std::function<void(const aiNode*)> place = [&](const aiNode* n) {
    for (unsigned k = 0; k < n->mNumMeshes; ++k) {
      const aiMesh* mesh = scene->mMeshes[n->mMeshes[k]];
      if (mesh->mNumBones) continue;
      aiMatrix4x4 g = global_at(n);
      for (unsigned v = 0; v < mesh->mNumVertices; ++v) out.push_back(turn(g * mesh->mVertices[v]));
    }
    for (unsigned c = 0; c < n->mNumChildren; ++c) place(n->mChildren[c]);
  };
  place(scene->mRootNode);
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    if (!mesh->mNumBones) continue;
    // The sums start at 0 and are not normalised, so a vertex without weights would come out at
    // the origin.
    std::vector<aiVector3D> sum(mesh->mNumVertices, aiVector3D(0, 0, 0));
    for (unsigned b = 0; b < mesh->mNumBones; ++b) {
      const aiBone* bone = mesh->mBones[b];
      // Finds the first node of that name, so bone names must be unique in the scene.
      const aiNode* n = scene->mRootNode->FindNode(bone->mName);
      if (!n) continue;
      aiMatrix4x4 skin = global_at(n) * bone->mOffsetMatrix;
      for (unsigned w = 0; w < bone->mNumWeights; ++w) {
        const aiVertexWeight& vw = bone->mWeights[w];
        sum[vw.mVertexId] += (skin * mesh->mVertices[vw.mVertexId]) * vw.mWeight;
      }
    }
    for (aiVector3D v : sum) out.push_back(turn(v));
  }
  return out;
}

Loaded::Loaded(const std::string& path) { ok = iqm_load(&record, path.c_str()) == 0; }

Loaded::~Loaded() {
  // The arrays are released only after a successful load.
  if (!ok) return;
  Model_Release_Arrays(&record.model);
  Animation_Release_Arrays(&record.animation);
}

Vec3 skin(const Model& model, Animation* animation, uint32_t anim, uint32_t frame, uint32_t v, float blend) {
  InstanceAnimation slot{};
  slot.animation = animation;
  slot.anim_index = anim;
  // Poses lie frame after frame, pose_count to each: with 2 poses a frame, frame 5 of an animation
  // whose first_frame is 31 starts at pose 72.
  PoseTransform* poses =
      animation->frames + size_t(animation->anims[anim].first_frame + frame) * animation->pose_count;
  slot.frame_poses = slot.next_frame_poses = poses;
  // Without a blend both pointers stay on the same frame. With one, the following frame is read
  // too, so frame must not be the last one stored.
  if (blend > 0) {
    slot.flags = ANIM_INTERPOLATE;
    slot.blend = blend;
    slot.next_frame_poses = poses + animation->pose_count;
  }
  VramInstance instance{};
  instance.model = const_cast<Model*>(&model);
  instance.slot_count = 1;
  instance.slots = &slot;
  return Vertex_Skin(&model.positions[v], &model.blend_weights[4 * v], &model.blend_indexes[4 * v],
                     model.joints, &instance);
}

}  // namespace import_test
