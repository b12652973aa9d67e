// The animations of a model conversion: every animation sampled at its key rate (or
// --fps) into frames of joint poses in their parents' space, with stoat's quarter turn
// composed in.
#include <algorithm>
#include <cmath>

#include "convert_model.h"

namespace {

template <typename Key>
size_t key_after(const Key* keys, unsigned count, double time) {
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (keys[mid].mTime <= time)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

aiVector3D sample_vector(const aiVectorKey* keys, unsigned count, double time) {
  size_t i = key_after(keys, count, time);
  if (i == 0) return keys[0].mValue;
  if (i >= count) return keys[count - 1].mValue;
  const aiVectorKey &a = keys[i - 1], &b = keys[i];
  double span = b.mTime - a.mTime;
  float f = span > 0 ? float((time - a.mTime) / span) : 0.0f;
  return a.mValue + (b.mValue - a.mValue) * f;
}

aiQuaternion sample_rotation(const aiQuatKey* keys, unsigned count, double time) {
  size_t i = key_after(keys, count, time);
  if (i == 0) return keys[0].mValue;
  if (i >= count) return keys[count - 1].mValue;
  const aiQuatKey &a = keys[i - 1], &b = keys[i];
  double span = b.mTime - a.mTime;
  float f = span > 0 ? float((time - a.mTime) / span) : 0.0f;
  aiQuaternion out;
  aiQuaternion::Interpolate(out, a.mValue, b.mValue, f);
  return out.Normalize();
}

// The node's local transform at `time` (ticks) from its channel.
M4 sample_channel(const aiNodeAnim* channel, const aiNode* node, double time) {
  aiVector3D position, scaling(1, 1, 1);
  aiQuaternion rotation;
  aiMatrix4x4 rest = node->mTransformation;
  aiVector3D rest_scaling, rest_position;
  aiQuaternion rest_rotation;
  rest.Decompose(rest_scaling, rest_rotation, rest_position);
  position = channel->mNumPositionKeys
                 ? sample_vector(channel->mPositionKeys, channel->mNumPositionKeys, time)
                 : rest_position;
  rotation = channel->mNumRotationKeys
                 ? sample_rotation(channel->mRotationKeys, channel->mNumRotationKeys, time)
                 : rest_rotation;
  scaling = channel->mNumScalingKeys ? sample_vector(channel->mScalingKeys, channel->mNumScalingKeys, time)
                                     : rest_scaling;
  aiMatrix4x4 m(scaling, rotation, position);
  return M4::from(m);
}

double ticks_per_second(const aiAnimation* anim) {
  return anim->mTicksPerSecond > 0 ? anim->mTicksPerSecond : 25.0;
}

// The rate the animation was keyed at: its tick rate when keys fall on whole ticks of a
// frame-like rate, else the rate its closest keys imply when every key is on that grid.
// Sparse keys (under 10 a second) are poses to blend between, not a frame rate: 30.
double key_rate(const aiAnimation* anim) {
  std::vector<double> times;
  for (unsigned c = 0; c < anim->mNumChannels; ++c) {
    const aiNodeAnim* ch = anim->mChannels[c];
    for (unsigned k = 0; k < ch->mNumPositionKeys; ++k) times.push_back(ch->mPositionKeys[k].mTime);
    for (unsigned k = 0; k < ch->mNumRotationKeys; ++k) times.push_back(ch->mRotationKeys[k].mTime);
    for (unsigned k = 0; k < ch->mNumScalingKeys; ++k) times.push_back(ch->mScalingKeys[k].mTime);
  }
  double tps = ticks_per_second(anim);
  auto on_grid = [&](double rate) {
    for (double t : times) {
      double frames = t / tps * rate;
      if (std::fabs(frames - std::round(frames)) > 1e-3) return false;
    }
    return true;
  };
  // A rate written as a rounded frame time (BVH's "Frame Time: 0.0333333") is the whole rate.
  if (tps >= 10 && tps <= 240 && on_grid(tps))
    return std::fabs(tps - std::round(tps)) < 1e-4 * tps ? std::round(tps) : tps;
  std::sort(times.begin(), times.end());
  double step = 0;
  for (size_t i = 1; i < times.size(); ++i) {
    double d = (times[i] - times[i - 1]) / tps;
    if (d > 1e-6 && (step == 0 || d < step)) step = d;
  }
  if (step > 0) {
    double rate = std::round(1 / step);
    if (rate >= 10 && rate <= 240 && on_grid(rate)) return rate;
  }
  return 30;
}

double anim_duration(const aiAnimation* anim) {
  double end = anim->mDuration > 0 ? anim->mDuration : 0;
  for (unsigned c = 0; c < anim->mNumChannels; ++c) {
    const aiNodeAnim* ch = anim->mChannels[c];
    if (ch->mNumPositionKeys) end = std::max(end, ch->mPositionKeys[ch->mNumPositionKeys - 1].mTime);
    if (ch->mNumRotationKeys) end = std::max(end, ch->mRotationKeys[ch->mNumRotationKeys - 1].mTime);
    if (ch->mNumScalingKeys) end = std::max(end, ch->mScalingKeys[ch->mNumScalingKeys - 1].mTime);
  }
  return end;
}

// IQM stores joints in parent space and the loader turns its Y-up frame into Z-up by a
// quarter turn it composes in; joints written as target * C load back as the target.
std::vector<IqmJointDesc> to_locals(const ModelConversion& c, const std::vector<Rigid>& targets) {
  const Q quarter{std::sqrt(0.5), 0, 0, std::sqrt(0.5)};
  const size_t joint_count = c.joint_count();
  std::vector<IqmJointDesc> locals(joint_count);
  std::vector<Rigid> frames(joint_count);
  for (size_t j = 0; j < joint_count; ++j) {
    frames[j] = targets[j];
    frames[j].q = targets[j].q * quarter;
  }
  for (size_t j = 0; j < joint_count; ++j) {
    int n = c.nodes.parent[size_t(c.joint_node[j])];
    int parent = n < 0 ? -1 : c.joint_above(n);
    Rigid local = parent < 0 ? frames[j] : frames[size_t(parent)].relative(frames[j]);
    IqmJointDesc& d = locals[j];
    d.parent = parent;
    d.translate = Vec3{float(local.t[0]), float(local.t[1]), float(local.t[2])};
    d.rotate = Quat{float(local.q.x), float(local.q.y), float(local.q.z), float(local.q.w)};
  }
  return locals;
}

// The frames of one animation, appended to c.frames; false when it is too long to keep.
bool sample_animation(ModelConversion& c, unsigned a, std::vector<IqmAnimDesc>* anims, bool* scaled) {
  const aiAnimation* anim = c.scene->mAnimations[a];
  const size_t joint_count = c.joint_count();
  const uint64_t max_frames = (uint64_t(1) << 24) / std::max<size_t>(joint_count, 1);
  std::vector<const aiNodeAnim*> channels(c.nodes.nodes.size(), nullptr);
  bool loop = false;
  for (unsigned ch = 0; ch < anim->mNumChannels; ++ch) {
    int n = model_channel_node(c, anim->mChannels[ch]->mNodeName);
    if (n >= 0) channels[size_t(n)] = anim->mChannels[ch];
    loop = loop || anim->mChannels[ch]->mPostState == aiAnimBehaviour_REPEAT;
  }
  const double tps = ticks_per_second(anim);
  const double seconds = anim_duration(anim) / tps;
  const double fps = c.options.fps > 0 ? c.options.fps : key_rate(anim);
  if (!std::isfinite(seconds) || seconds < 0 || seconds * fps + 1 > double(max_frames - c.frames.size()))
    return false;
  const uint32_t count = uint32_t(std::ceil(seconds * fps - 1e-6)) + 1;
  anims->push_back(IqmAnimDesc{uint32_t(c.frames.size()), count, float(fps), loop ? IQM_LOOP : 0u});
  c.file.anim_names.push_back(anim->mName.length ? anim->mName.C_Str() : "anim" + std::to_string(a));

  std::vector<M4> bind_inverse(joint_count), bind_matrix(joint_count);
  for (size_t j = 0; j < joint_count; ++j) {
    bind_inverse[j] = c.bind[j].inverse();
    bind_matrix[j] = c.bind_rigid[j].matrix();
  }
  std::vector<Q> previous(joint_count);
  for (uint32_t f = 0; f < count; ++f) {
    double time = std::min(f / fps, seconds) * tps;
    std::vector<M4> g = node_globals(c.nodes, &channels, time);
    std::vector<Rigid> targets(joint_count);
    for (size_t j = 0; j < joint_count; ++j) {
      M4 pose = c.world * g[size_t(c.joint_node[j])] * bind_inverse[j] * bind_matrix[j];
      double scale[3];
      targets[j] = decompose(pose, scale);
      for (double s : scale) *scaled = *scaled || std::fabs(s - 1) > 1e-3;
      // Consecutive frames on the same side of the quaternion sphere, so that stoat's
      // component-wise blend between them stays a rotation.
      if (f > 0 && targets[j].q.dot(previous[j]) < 0)
        targets[j].q = Q{-targets[j].q.x, -targets[j].q.y, -targets[j].q.z, -targets[j].q.w};
      previous[j] = targets[j].q;
    }
    c.frames.push_back(to_locals(c, targets));
  }
  return true;
}

// stoat's loader refuses a file whose baked frames (48 bytes per pose) take more than 256
// bytes per byte of the file, which a long animation of mostly still joints can reach:
// store still channels too until the file is large enough.
void store_frames(ModelConversion& c, const std::vector<IqmAnimDesc>& anims) {
  IqmFileDesc& file = c.file;
  iqm_set_animation(&file, c.frames, anims);
  const uint64_t baked = 48 * uint64_t(c.frames.size()) * c.joint_count();
  uint64_t size = iqm_encode(file).size();
  if (baked <= 256 * size) return;
  uint64_t missing = baked / 256 + 1 - size;
  uint64_t channels = (missing + 2 * c.frames.size() - 1) / (2 * c.frames.size());
  uint32_t stored = 0;
  for (const IqmPoseDesc& pose : file.poses) stored += uint32_t(__builtin_popcount(pose.mask));
  iqm_set_animation(&file, c.frames, anims,
                    uint32_t(std::min<uint64_t>(stored + channels, 10 * c.joint_count())));
}

}  // namespace

// Global transforms of every node; `channels` (per node, may be null) animate them at `time`.
std::vector<M4> node_globals(const NodeList& list, const std::vector<const aiNodeAnim*>* channels,
                             double time) {
  std::vector<M4> out(list.nodes.size());
  for (size_t i = 0; i < list.nodes.size(); ++i) {
    const aiNodeAnim* channel = channels ? (*channels)[i] : nullptr;
    M4 local =
        channel ? sample_channel(channel, list.nodes[i], time) : M4::from(list.nodes[i]->mTransformation);
    out[i] = list.parent[i] < 0 ? local : out[size_t(list.parent[i])] * local;
  }
  return out;
}

void model_sample_animations(ModelConversion& c) {
  if (!c.skeleton) return;
  c.file.joints = to_locals(c, c.bind_rigid);
  for (size_t j = 0; j < c.joint_count(); ++j)
    c.file.joint_names.push_back(c.nodes.nodes[size_t(c.joint_node[j])]->mName.C_Str());
  bool scaled = false;
  for (unsigned a = 0; a < c.scene->mNumAnimations; ++a)
    if (!sample_animation(c, a, &c.anims, &scaled))
      c.report->warn("animation " + std::to_string(a) + " dropped: too long");
  if (scaled) c.report->warn("joint scaling dropped: stoat's joints rotate and move only");
}

void model_store_frames(ModelConversion& c) {
  if (!c.frames.empty()) store_frames(c, c.anims);
}
