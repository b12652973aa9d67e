// Single-precision vectors, quaternions, 4x4 matrices and 2D ground-plane queries.
// Every operation takes pointers to its inputs and an output pointer; an output may alias
// an input except where noted. Angles are degrees. Nothing allocates or fails.
#pragma once
#include <cstdint>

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

void vec2_add(const Vec2* a, const Vec2* b, Vec2* out);
void vec2_sub(const Vec2* a, const Vec2* b, Vec2* out);
void vec2_scale(const Vec2* v, Vec2* out, float s);
float vec2_dot(const Vec2* a, const Vec2* b);
float vec2_distance(const Vec2* a, const Vec2* b);
void vec2_normalize(const Vec2* v, Vec2* out);
void vec2_perp_scale(const Vec2* v, Vec2* out, float s);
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
