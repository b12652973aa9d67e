// Poses built by hand for the model and skinning tests.
#pragma once
#include <cmath>
#include <cstdint>

#include "model/model.h"

// A unit quaternion turning `degrees` about a unit axis.
inline Quat axis_angle(float x, float y, float z, float degrees) {
  double half = degrees * M_PI / 360.0;
  float s = float(std::sin(half));
  return Quat{x * s, y * s, z * s, float(std::cos(half))};
}

// A pose or joint with the given translation and rotation, scale 1.
inline PoseTransform pose(Vec3 translate, Quat rotate = Quat{0, 0, 0, 1}, int32_t parent = -1) {
  PoseTransform p{};
  p.parent = parent;
  p.translate = translate;
  p.rotate = rotate;
  p.scale = Vec3{1, 1, 1};
  return p;
}
