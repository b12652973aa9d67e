// Vectors, quaternions, matrices and 2D queries (the small 2D helpers are in the header).
// Every result is computed into locals before the first store, so outputs may alias inputs.
// Operation order follows each formula term by term: the engine's numbers (NaN patterns,
// signed zeros, exact ties on segment ends) depend on it, so do not "simplify" expressions.
#include "math/vmath.h"

#include <cmath>
#include <cstring>

const float DEG_TO_RAD = 0.017453292f;
const float RAD_TO_DEG = 57.29578f;

namespace {

// Transcendentals run in double and are rounded once to float.
inline float sin_f(float r) { return static_cast<float>(std::sin(static_cast<double>(r))); }
inline float cos_f(float r) { return static_cast<float>(std::cos(static_cast<double>(r))); }
inline float atan2_f(float y, float x) {
  return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}

inline float cross2(Vec2 d, Vec2 e) { return d.x * e.y - d.y * e.x; }
inline Vec2 sub2(Vec2 a, Vec2 b) { return Vec2{a.x - b.x, a.y - b.y}; }

inline float dot3(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross3(const Vec3& a, const Vec3& b) {
  return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vec3 div3(const Vec3& v, float len) { return Vec3{v.x / len, v.y / len, v.z / len}; }

inline bool sign_bit(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return (bits >> 31) != 0;
}

}  // namespace

// ---- 2D vectors ----

// The small 2D helpers are inline in the header.

void vec2_rotate(const Vec2* v, const float* angle, Vec2* out) {
  const float rad = *angle * DEG_TO_RAD;
  const float c = cos_f(rad);
  const float s = sin_f(rad);
  const Vec2 r{v->x * c - v->y * s, v->x * s + v->y * c};
  *out = r;
}

void vec2_angle(const Vec2* v, float* out) { *out = atan2_f(v->y, v->x) * RAD_TO_DEG; }

void vec2_angle_to(const Vec2* from, const Vec2* to, float* out) {
  const float dy = to->y - from->y;
  const float dx = to->x - from->x;
  *out = atan2_f(dy, dx) * RAD_TO_DEG;
}

// ---- 3D and 4-lane vectors ----

void vec3_add(const Vec3* a, const Vec3* b, Vec3* out) {
  const Vec3 r{a->x + b->x, a->y + b->y, a->z + b->z};
  *out = r;
}

void vec3_sub(const Vec3* a, const Vec3* b, Vec3* out) {
  const Vec3 r{a->x - b->x, a->y - b->y, a->z - b->z};
  *out = r;
}

void vec3_mul(const Vec3* a, const Vec3* b, Vec3* out) {
  const Vec3 r{a->x * b->x, a->y * b->y, a->z * b->z};
  *out = r;
}

void vec3_scale(const Vec3* v, Vec3* out, float s) {
  const Vec3 r{v->x * s, v->y * s, v->z * s};
  *out = r;
}

void vec3_lerp(const Vec3* a, const Vec3* b, Vec3* out, float t) {
  const Vec3 r{a->x + (b->x - a->x) * t, a->y + (b->y - a->y) * t, a->z + (b->z - a->z) * t};
  *out = r;
}

void vec4_lerp(const Vec4* a, const Vec4* b, Vec4* out, float t) {
  const Vec4 r{a->x + (b->x - a->x) * t, a->y + (b->y - a->y) * t, a->z + (b->z - a->z) * t,
               a->w + (b->w - a->w) * t};
  *out = r;
}

// ---- quaternions ----

void quat_mul(const Quat* a, const Quat* b, Quat* out) {
  const Quat r{
      a->x * b->w + a->w * b->x + a->z * b->y - a->y * b->z,
      a->y * b->w + a->w * b->y + a->x * b->z - a->z * b->x,
      a->z * b->w + a->w * b->z + a->y * b->x - a->x * b->y,
      a->w * b->w - a->x * b->x - a->y * b->y - a->z * b->z,
  };
  *out = r;
}

void quat_conjugate(const Quat* q, Quat* out) {
  const Quat r{-q->x, -q->y, -q->z, q->w};
  *out = r;
}

void quat_conj_mul(const Quat* a, const Quat* b, Quat* out) {
  // Conjugating into a local also makes out == b safe, although callers may not rely on it.
  Quat c;
  quat_conjugate(a, &c);
  quat_mul(&c, b, out);
}

void quat_rotate_vec3(const Quat* q, const Vec3* v, Vec3* out) {
  const Vec3 u{q->x, q->y, q->z};
  const Vec3 p = *v;
  const float w = q->w;
  const float ud2 = 2.0f * dot3(u, p);
  const float k = w * w - dot3(u, u);
  const float w2 = 2.0f * w;
  const Vec3 c = cross3(u, p);
  const Vec3 r{ud2 * u.x + k * p.x + w2 * c.x, ud2 * u.y + k * p.y + w2 * c.y,
               ud2 * u.z + k * p.z + w2 * c.z};
  *out = r;
}

void quat_from_axis_angle(const Vec3* axis, Quat* out, float angle) {
  const float h = angle / RAD_TO_DEG / 2.0f;
  const float s = sin_f(h);
  const float c = cos_f(h);
  const Quat r{axis->x * s, axis->y * s, axis->z * s, c};
  *out = r;
}

void quat_to_mat4(const Quat* q, Mat4* out) {
  const float x = q->x, y = q->y, z = q->z, w = q->w;
  const float xx = x * x, yy = y * y, zz = z * z, ww = w * w;
  float* m = out->m;
  m[0] = ww + xx - yy - zz;
  m[1] = 2.0f * (x * y + w * z);
  m[2] = 2.0f * (x * z - w * y);
  m[3] = 0.0f;
  m[4] = 2.0f * (x * y - w * z);
  m[5] = ww - xx + yy - zz;
  m[6] = 2.0f * (y * z + w * x);
  m[7] = 0.0f;
  m[8] = 2.0f * (x * z + w * y);
  m[9] = 2.0f * (y * z - w * x);
  m[10] = ww - xx - yy + zz;
  m[11] = 0.0f;
  m[12] = 0.0f;
  m[13] = 0.0f;
  m[14] = 0.0f;
  m[15] = 1.0f;
}

// ---- 4x4 matrices ----

void mat4_identity(Mat4* out) {
  for (int i = 0; i < 16; ++i) out->m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void mat4_mul(const Mat4* a, const Mat4* b, Mat4* out) {
  Mat4 r;
  for (int j = 0; j < 4; ++j) {
    for (int k = 0; k < 4; ++k) {
      r.m[4 * j + k] = a->m[k] * b->m[4 * j] + a->m[4 + k] * b->m[4 * j + 1] + a->m[8 + k] * b->m[4 * j + 2] +
                       a->m[12 + k] * b->m[4 * j + 3];
    }
  }
  *out = r;
}

void mat4_perspective(Mat4* out, float fovy, float aspect, float near_z, float far_z) {
  const float pi = 3.1415927f;
  const float t = static_cast<float>(std::tan(static_cast<double>(fovy) * static_cast<double>(pi) / 360.0));
  float* m = out->m;
  for (int i = 0; i < 16; ++i) m[i] = 0.0f;
  m[0] = 2.0f * near_z / (2.0f * aspect * t * near_z);
  m[5] = 2.0f * near_z / (2.0f * t * near_z);
  m[10] = (-near_z - far_z) / (far_z - near_z);
  m[11] = -1.0f;
  m[14] = -2.0f * near_z * far_z / (far_z - near_z);
}

void mat4_look_at(Mat4* out, const Vec3* eye, const Vec3* target, const Vec3* up) {
  const Vec3 e = *eye;
  const Vec3 d{target->x - e.x, target->y - e.y, target->z - e.z};
  const Vec3 f = div3(d, std::sqrt(dot3(d, d)));
  const Vec3 u0 = div3(*up, std::sqrt(dot3(*up, *up)));
  Vec3 s = cross3(f, u0);
  s = div3(s, std::sqrt(dot3(s, s)));
  const Vec3 u = cross3(s, f);
  float* m = out->m;
  m[0] = s.x;
  m[1] = u.x;
  m[2] = -f.x;
  m[3] = 0.0f;
  m[4] = s.y;
  m[5] = u.y;
  m[6] = -f.y;
  m[7] = 0.0f;
  m[8] = s.z;
  m[9] = u.z;
  m[10] = -f.z;
  m[11] = 0.0f;
  m[12] = -dot3(s, e);
  m[13] = -dot3(u, e);
  m[14] = dot3(f, e);
  m[15] = 1.0f;
}

// ---- 2D geometric queries ----

void triangle2_centroid(const Vec2* tri, Vec2* out) {
  const Vec2 r{(tri[0].x + tri[1].x + tri[2].x) / 3.0f, (tri[0].y + tri[1].y + tri[2].y) / 3.0f};
  *out = r;
}

int point_on_segment2(const Vec2* seg, const Vec2* p) {
  const Vec2 e = sub2(*p, seg[0]);
  const Vec2 d = sub2(seg[1], seg[0]);
  const float cross = e.x * d.y - e.y * d.x;
  const float de = d.x * e.x + d.y * e.y;
  const float dd = d.x * d.x + d.y * d.y;
  // A zero-length segment (a vertical edge of the floor mesh seen from above) passes the
  // three tests for every point; it holds only its own end.
  if (d.x == 0.0f && d.y == 0.0f) return (e.x == 0.0f && e.y == 0.0f) ? 1 : 0;
  return (cross == 0.0f && 0.0f <= de && de <= dd) ? 1 : 0;
}

int point_in_triangle2(const void* tri, const Vec2* p, int gap) {
  // Vertices may sit inside larger records (gap bytes apart), so copy them out unaligned.
  const unsigned char* base = static_cast<const unsigned char*>(tri);
  const long stride = 8L + gap;
  Vec2 t0, t1, t2;
  std::memcpy(&t0, base, sizeof t0);
  std::memcpy(&t1, base + stride, sizeof t1);
  std::memcpy(&t2, base + 2 * stride, sizeof t2);
  const Vec2 q = *p;
  // A triangle of zero area (a wall face seen from above) gives zero crosses for every
  // point on its line, far beyond its ends, which would all read as inside. It has no
  // inside; points on it are edge cases for point_on_segment2.
  if (cross2(sub2(t1, t0), sub2(t2, t0)) == 0.0f) return 0;
  const bool s0 = sign_bit(cross2(sub2(t1, t0), sub2(q, t0)));
  const bool s1 = sign_bit(cross2(sub2(t2, t1), sub2(q, t1)));
  const bool s2 = sign_bit(cross2(sub2(t0, t2), sub2(q, t2)));
  return (s0 == s1 && s1 == s2) ? 1 : 0;
}

int segment2_intersect(const Vec2* seg1, const Vec2* seg2, float* out_u) {
  const Vec2 s = sub2(seg1[1], seg1[0]);
  const Vec2 r = sub2(seg2[1], seg2[0]);
  const Vec2 w = sub2(seg2[0], seg1[0]);
  const float den = cross2(s, r);
  uint32_t den_bits;
  std::memcpy(&den_bits, &den, sizeof den_bits);
  // Only +0.0 is rejected here; -0.0 yields infinite or NaN parameters that fail below.
  if (den_bits == 0) return 0;
  const float u = cross2(w, r) / den;
  const float t = cross2(w, s) / den;
  if (!(0.0f <= t && t <= 1.0f && 0.0f <= u && u <= 1.0f)) return 0;
  if (out_u) *out_u = u;
  return 1;
}
