// The skinning benchmarks' scene: one 2,400-vertex model with four influences per vertex
// over 24 joints, and an animation set whose frames two interpolated slots play.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "model/model.h"
#include "render/vram.h"

// Builds in memory a random skinned model and a two-clip animation, then sets up instances that
// play both clips. The model and animation borrow the vectors' storage, so this object must stay
// in place and outlive the instances filled by give_slots. The fixed seed repeats the same data
// for each benchmark.
struct SkinScene {
  static constexpr uint32_t VERTICES = 2400;
  static constexpr uint32_t JOINTS = 24;
  static constexpr uint32_t FRAMES = 40;
  static constexpr uint32_t INSTANCES = 100;

  std::vector<Vec3> positions;
  std::vector<Vec2> texcoords;
  std::vector<uint8_t> weights, indexes;
  std::vector<uint32_t> indices;
  std::vector<PoseTransform> joints, frames;
  std::vector<IqmAnim> anims;
  Model model{};
  Animation animation{};

  SkinScene() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1, 1);
    auto quat = [&] {
      Quat q{unit(rng), unit(rng), unit(rng), unit(rng)};
      // Unit length matters: the rotation formula would otherwise scale a vertex by the squared
      // length.
      float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
      return Quat{q.x / n, q.y / n, q.z / n, q.w / n};
    };
    auto transform = [&] {
      PoseTransform p{};
      p.parent = -1;
      p.translate = Vec3{unit(rng), unit(rng), unit(rng)};
      p.rotate = quat();
      p.scale = Vec3{1, 1, 1};
      return p;
    };
    for (uint32_t v = 0; v < VERTICES; ++v) {
      positions.push_back(Vec3{unit(rng), unit(rng), 2 * unit(rng)});
      // Four influences whose weights sum to 255, the last one reached.
      const uint8_t w[4] = {100, 70, 50, 35};
      // The first three weights make 220 of 255, so a loop that stops once the total reaches 1
      // still needs the fourth.
      for (int k = 0; k < 4; ++k) {
        weights.push_back(w[k]);
        indexes.push_back(uint8_t(rng() % JOINTS));
      }
    }
    positions.push_back(Vec3{0, 0, 0});  // the loaded model's spare bytes
    texcoords.resize(VERTICES);
    for (uint32_t t = 0; t + 2 < VERTICES; t += 3) indices.insert(indices.end(), {t, t + 1, t + 2});
    for (uint32_t j = 0; j < JOINTS; ++j) joints.push_back(transform());
    for (uint32_t f = 0; f < FRAMES * JOINTS; ++f) frames.push_back(transform());
    // The clips split the 40 frames: 0 to 19 and 20 to 39.
    anims = {IqmAnim{0, 0, FRAMES / 2, 30, 0}, IqmAnim{0, FRAMES / 2, FRAMES / 2, 24, 0}};
    model.vertex_count = VERTICES;
    model.triangle_count = uint32_t(indices.size() / 3);
    // 28,804 bytes: the extra Vec3 pushed above backs the last 4, so a 16-byte load of the final
    // position stays inside the vector.
    model.position_bytes = 12 * VERTICES + 4;
    model.texcoord_bytes = 8 * VERTICES;
    model.joint_count = JOINTS;
    model.index_count = uint32_t(indices.size());
    // Pointers are taken after the last push_back, since growth could move the storage.
    model.positions = positions.data();
    model.texcoords = texcoords.data();
    model.blend_indexes = indexes.data();
    model.blend_weights = weights.data();
    model.joints = joints.data();
    model.indices = indices.data();
    animation = Animation{JOINTS, uint32_t(anims.size()), FRAMES, frames.data(), anims.data()};
  }

  // Two playing, looping, interpolated slots on each entry, at different positions.
  void give_slots(VramInstance* instance, InstanceAnimation* slots, uint32_t i) const {
    for (uint32_t s = 0; s < 2; ++s) {
      InstanceAnimation& slot = slots[s];
      slot = InstanceAnimation{};
      slot.animation = const_cast<Animation*>(&animation);
      slot.flags = ANIM_PLAY | ANIM_LOOP | ANIM_INTERPOLATE;
      slot.anim_index = s;
      slot.speed = 1.0f;
      // Starts stay within the clip's 20 frames, a quarter of the way to the next: i = 5, s = 1
      // gives 38 % 20 + 0.25 = 18.25.
      slot.next_frame = float((i * 7 + s * 3) % (FRAMES / 2)) + 0.25f;
    }
    instance->slot_count = 2;
    instance->slots = slots;
    mat4_identity(&instance->transform);
    // Translation on a grid ten wide: i = 57 lands at x 7, y 5.
    instance->transform.m[12] = float(i % 10);
    instance->transform.m[13] = float(i / 10);
    instance->model = const_cast<Model*>(&model);
  }
};
