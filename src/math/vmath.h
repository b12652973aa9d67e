// Single-precision vectors, quaternions, 4x4 matrices and 2D ground-plane queries.
// Every operation takes pointers to its inputs and an output pointer; an output may alias
// an input except where noted. Angles are degrees. Nothing allocates or fails.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

struct Vec2 {
  float x, y;
};
struct Vec3 {
  float x, y, z;
};
struct Vec4 {
  float x, y, z, w;
};
struct Quat {
  float x, y, z, w;
};
// Column-major: element (row r, column c) is m[4c + r]; translation in m[12..14].
struct alignas(16) Mat4 {
  float m[16];
};

extern const float DEG_TO_RAD;  // 0x3c8efa35
extern const float RAD_TO_DEG;  // 0x42652ee1

// The small 2D helpers are inline: the collision sweeps call them per wall edge. Each
// result is computed into locals before the store (outputs may alias inputs), term by
// term in the formula's order.
inline void vec2_add(const Vec2* a, const Vec2* b, Vec2* out) {
  const Vec2 r{a->x + b->x, a->y + b->y};
  *out = r;
}

inline void vec2_sub(const Vec2* a, const Vec2* b, Vec2* out) {
  const Vec2 r{a->x - b->x, a->y - b->y};
  *out = r;
}

inline void vec2_scale(const Vec2* v, Vec2* out, float s) {
  const Vec2 r{v->x * s, v->y * s};
  *out = r;
}

inline float vec2_dot(const Vec2* a, const Vec2* b) { return a->x * b->x + a->y * b->y; }

inline float vec2_distance(const Vec2* a, const Vec2* b) {
  const float dx = b->x - a->x;
  const float dy = b->y - a->y;
  return std::sqrt(dx * dx + dy * dy);
}

inline void vec2_normalize(const Vec2* v, Vec2* out) {
  const float x = v->x;
  const float y = v->y;
  const float len = std::sqrt(x * x + y * y);
  // A zero vector gives 0/0: x86 SSE yields the default NaN 0xffc00000, which wall
  // collision tests for to recognise a zero-length input.
  Vec2 r{x / len, y / len};
#if !defined(__x86_64__) && !defined(__i386__)
  // Other processors' default NaN is positive; keep the x86 pattern callers look for.
  if (len == 0.0f && x == 0.0f && y == 0.0f) {
    const uint32_t nan_bits = 0xffc00000u;
    std::memcpy(&r.x, &nan_bits, sizeof r.x);
    std::memcpy(&r.y, &nan_bits, sizeof r.y);
  }
#endif
  *out = r;
}

inline void vec2_perp_scale(const Vec2* v, Vec2* out, float s) {
  const Vec2 r{s * v->y, -s * v->x};
  *out = r;
}

void vec2_rotate(const Vec2* v, const float* angle, Vec2* out);
void vec2_angle(const Vec2* v, float* out);
void vec2_angle_to(const Vec2* from, const Vec2* to, float* out);

void vec3_add(const Vec3* a, const Vec3* b, Vec3* out);
void vec3_sub(const Vec3* a, const Vec3* b, Vec3* out);
void vec3_mul(const Vec3* a, const Vec3* b, Vec3* out);
void vec3_scale(const Vec3* v, Vec3* out, float s);
void vec3_lerp(const Vec3* a, const Vec3* b, Vec3* out, float t);
void vec4_lerp(const Vec4* a, const Vec4* b, Vec4* out, float t);

void quat_mul(const Quat* a, const Quat* b, Quat* out);
void quat_conjugate(const Quat* q, Quat* out);
void quat_conj_mul(const Quat* a, const Quat* b, Quat* out);  // out may be a, not b
void quat_rotate_vec3(const Quat* q, const Vec3* v, Vec3* out);
void quat_from_axis_angle(const Vec3* axis, Quat* out, float angle);
void quat_to_mat4(const Quat* q, Mat4* out);  // out must not overlap q

void mat4_identity(Mat4* out);
void mat4_mul(const Mat4* a, const Mat4* b, Mat4* out);
void mat4_perspective(Mat4* out, float fovy, float aspect, float near_z, float far_z);
void mat4_look_at(Mat4* out, const Vec3* eye, const Vec3* target, const Vec3* up);

void triangle2_centroid(const Vec2* tri, Vec2* out);
int point_on_segment2(const Vec2* seg, const Vec2* p);
int point_in_triangle2(const void* tri, const Vec2* p, int gap);
int segment2_intersect(const Vec2* seg1, const Vec2* seg2, float* out_u);
