// Numeric contract of the math library: exact constants, NaN patterns, signed zeros,
// operation order where it changes the rounding, aliasing, and the 2D queries' edge cases.
#include "math/vmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Comparing bit patterns tells -0 from +0 and matches one particular NaN, neither of which == on
// floats can do.
uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Values the compiler cannot see, so no expression is folded at compile time.
float opaque(float f) {
  // A volatile object must really be stored and read back, so the value reaches the math call at
  // run time.
  volatile float v = f;
  return v;
}

const float NaN = std::numeric_limits<float>::quiet_NaN();

// Column-major product with (p, 1): m[12..14] hold the translation, and elements 3, 7, 11 and 15
// form w. The result is not divided by w; a caller testing a projection takes w_out and divides
// itself.
Vec3 mat4_apply(const Mat4& m, Vec3 p, float* w_out = nullptr) {
  const float* a = m.m;
  const float x = a[0] * p.x + a[4] * p.y + a[8] * p.z + a[12];
  const float y = a[1] * p.x + a[5] * p.y + a[9] * p.z + a[13];
  const float z = a[2] * p.x + a[6] * p.y + a[10] * p.z + a[14];
  const float w = a[3] * p.x + a[7] * p.y + a[11] * p.z + a[15];
  if (w_out) *w_out = w;
  return Vec3{x, y, z};
}

void expect_vec3_near(Vec3 got, Vec3 want, float tol) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

}  // namespace

TEST(MathConstants, ExactFloatBits) {
  EXPECT_EQ(bits(DEG_TO_RAD), 0x3c8efa35u);
  EXPECT_EQ(bits(RAD_TO_DEG), 0x42652ee1u);
}

// The pattern 0xffc00000 is the quiet NaN with its sign bit set, which x86 produces for an invalid
// operation such as 0 / 0. A NaN folded by the compiler may carry the other sign, so the inputs go
// through opaque. Each combination of zero signs must give the same pattern.
TEST(Vec2Normalize, ZeroVectorGivesDefaultNaNPattern) {
  const float zeros[][2] = {{0.0f, 0.0f}, {-0.0f, 0.0f}, {0.0f, -0.0f}, {-0.0f, -0.0f}};
  for (const auto& z : zeros) {
    SCOPED_TRACE(testing::Message() << "signs " << std::signbit(z[0]) << std::signbit(z[1]));
    const Vec2 v{opaque(z[0]), opaque(z[1])};
    // Starting from 1 shows that both components are really written.
    Vec2 out{1.0f, 1.0f};
    vec2_normalize(&v, &out);
    EXPECT_EQ(bits(out.x), 0xffc00000u);
    EXPECT_EQ(bits(out.y), 0xffc00000u);
  }
}

// Length 5 turns (3, 4) into (0.6, 0.8), and both must equal the nearest floats exactly. Input and
// output are the same object, so the length has to be taken before either component is
// overwritten.
TEST(Vec2Normalize, UnitResultInPlace) {
  Vec2 v{opaque(3.0f), opaque(4.0f)};
  vec2_normalize(&v, &v);
  EXPECT_EQ(v.x, 0.6f);
  EXPECT_EQ(v.y, 0.8f);
  // Components only underflow: the squares vanish and the result is infinite, not NaN.
  Vec2 tiny{opaque(1e-30f), opaque(0.0f)}, out;
  // 1e-30 squared is 1e-60, below the smallest float subnormal of about 1.4e-45, so the length
  // becomes 0 and 1e-30 / 0 is infinite. Only x is checked, since y is 0 / 0.
  vec2_normalize(&tiny, &out);
  EXPECT_TRUE(std::isinf(out.x));
}

TEST(Vec2Angle, QuadrantsAndSignedZeros) {
  struct Case {
    float x, y;
    float want;
  };
  // The zero cases follow atan2: the sign of a zero x chooses between 0 and 180 degrees, and the
  // sign of y carries over to the result. So (-0, -0) gives -180 while (0, -0) gives -0.
  const Case cases[] = {
      {1.0f, 0.0f, 0.0f},    {0.0f, 1.0f, 90.0f},     {-1.0f, 0.0f, 180.0f},   {0.0f, -1.0f, -90.0f},
      {1.0f, 1.0f, 45.0f},   {-1.0f, -1.0f, -135.0f}, {0.0f, 0.0f, 0.0f},      {0.0f, -0.0f, -0.0f},
      {-0.0f, 0.0f, 180.0f}, {-0.0f, -0.0f, -180.0f}, {-1.0f, -0.0f, -180.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << (std::signbit(c.x) ? "-" : "+") << ", " << c.y
                                    << (std::signbit(c.y) ? "-" : "+") << ")");
    const Vec2 v{opaque(c.x), opaque(c.y)};
    float a = 7.0f;
    vec2_angle(&v, &a);
    // An ordinary comparison would accept +0 where -0 is wanted, so the bits are compared.
    EXPECT_EQ(bits(a), bits(c.want)) << a;
  }
}

TEST(Vec2Angle, AngleToUsesTheDifference) {
  const Vec2 from{opaque(1.0f), opaque(1.0f)};
  // Each row holds a target point and then the expected angle in the x of the second Vec2, whose y
  // is unused. From (1, 1) to (2, 0) the difference is (1, -1), hence -45 degrees.
  const Vec2 cases[][2] = {{{1.0f, 2.0f}, {90.0f, 0}},
                           {{0.0f, 1.0f}, {180.0f, 0}},
                           {{2.0f, 0.0f}, {-45.0f, 0}},
                           {{1.0f, 1.0f}, {0.0f, 0}}};
  for (const auto& c : cases) {
    float a = 7.0f;
    vec2_angle_to(&from, &c[0], &a);
    // The same point subtracts to (+0, +0): angle +0.
    EXPECT_EQ(bits(a), bits(c[1].x)) << c[0].x << "," << c[0].y << " -> " << a;
  }
}

TEST(Vec2Rotate, QuarterTurnsAndInPlace) {
  const float quarter = 90.0f;
  Vec2 v{1.0f, 0.0f};
  vec2_rotate(&v, &quarter, &v);
  EXPECT_NEAR(v.x, 0.0f, 1e-7f);
  EXPECT_NE(v.x, 0.0f);  // cos of the float quarter turn is not exactly 0
  EXPECT_EQ(v.y, 1.0f);

  // (0, 1) turned by a gives (-sin a, cos a): the camera's orbit offset.
  const float a = 30.0f;
  const Vec2 up{0.0f, 1.0f};
  Vec2 o;
  vec2_rotate(&up, &a, &o);
  EXPECT_FLOAT_EQ(o.x, -0.5f);
  EXPECT_FLOAT_EQ(o.y, std::sqrt(3.0f) / 2.0f);

  // A zero angle leaves the vector bit for bit.
  const float zero = 0.0f;
  const Vec2 w{opaque(0.3f), opaque(-7.25f)};
  Vec2 r;
  vec2_rotate(&w, &zero, &r);
  EXPECT_EQ(bits(r.x), bits(w.x));
  EXPECT_EQ(bits(r.y), bits(w.y));
}

// With scale s the vector (x, y) becomes (y * s, -x * s): (1, 0) with s = 2 gives (0, -2), and (3,
// 4) with s = -1 gives (-4, 3). The first call also works in place, so x must be kept until the
// new y is computed.
TEST(Vec2PerpScale, TurnsClockwiseThenScales) {
  Vec2 v{1.0f, 0.0f};
  vec2_perp_scale(&v, &v, 2.0f);
  EXPECT_EQ(v.x, 0.0f);
  EXPECT_EQ(v.y, -2.0f);
  // With s = -1 it is the left-hand normal (-d.y, d.x) used for walls.
  const Vec2 d{3.0f, 4.0f};
  Vec2 n;
  vec2_perp_scale(&d, &n, -1.0f);
  EXPECT_EQ(n.x, -4.0f);
  EXPECT_EQ(n.y, 3.0f);
}

TEST(Vec2Distance, Basic) {
  const Vec2 a{opaque(1.0f), opaque(2.0f)}, b{4.0f, 6.0f};
  // The difference (3, 4) has length exactly 5, so no tolerance is needed.
  EXPECT_EQ(vec2_distance(&a, &b), 5.0f);
  EXPECT_EQ(bits(vec2_distance(&a, &a)), 0u);
  EXPECT_EQ(vec2_dot(&a, &b), 16.0f);
}

// a + (b - a) * t loses b entirely when b is below half an ulp of a; a*(1-t) + b*t would not.
TEST(Lerp, ExactFormOfTheFormula) {
  const float a = opaque(1.0f), b = opaque(1e-8f);
  const Vec3 a3{a, a, a}, b3{b, b, b};
  Vec3 out3;
  // b - a rounds to exactly -1, because 1e-8 is less than the float spacing next to 1 can resolve.
  // The result is then 1 + (-1) * 1 = +0, whereas the weighted form would return 1e-8.
  vec3_lerp(&a3, &b3, &out3, 1.0f);
  EXPECT_EQ(bits(out3.x), 0u);
  EXPECT_EQ(bits(out3.z), 0u);
  const Vec4 a4{a, a, a, a}, b4{b, b, b, b};
  Vec4 out4;
  vec4_lerp(&a4, &b4, &out4, 1.0f);
  EXPECT_EQ(bits(out4.x), 0u);
  EXPECT_EQ(bits(out4.w), 0u);

  Vec3 m{0.0f, 2.0f, -4.0f};
  const Vec3 n{2.0f, 4.0f, 4.0f};
  // In place with values that are exact in binary: 0 + 2 * 0.25 = 0.5, 2 + 2 * 0.25 = 2.5 and -4 +
  // 8 * 0.25 = -2.
  vec3_lerp(&m, &n, &m, 0.25f);
  EXPECT_EQ(m.x, 0.5f);
  EXPECT_EQ(m.y, 2.5f);
  EXPECT_EQ(m.z, -2.0f);
}

// Every operation must read all of its inputs before writing its output.
TEST(Aliasing, OutputMayBeAnInput) {
  // Each operation below runs first into a separate output and then into one of its own inputs,
  // and the two results must agree bit for bit. The temporary is reloaded before each aliased call
  // because the previous call overwrote it. An operation added to the library can follow the same
  // pattern.
  const Vec2 a2{0.3f, -1.7f}, b2{2.5f, 0.125f};
  const Vec3 a3{0.3f, -1.7f, 4.0f}, b3{2.5f, 0.125f, -3.0f};
  const Quat qa{0.1f, 0.7f, -0.1f, 0.7f}, qb{-0.5f, 0.5f, 0.5f, 0.5f};
  const float ang = 33.0f;

  auto same2 = [](Vec2 x, Vec2 y) { return bits(x.x) == bits(y.x) && bits(x.y) == bits(y.y); };
  auto same3 = [](Vec3 x, Vec3 y) {
    return bits(x.x) == bits(y.x) && bits(x.y) == bits(y.y) && bits(x.z) == bits(y.z);
  };
  auto sameq = [](Quat x, Quat y) { return std::memcmp(&x, &y, sizeof x) == 0; };

  Vec2 r2, t2;
  vec2_add(&a2, &b2, &r2);
  t2 = a2;
  vec2_add(&t2, &b2, &t2);
  EXPECT_TRUE(same2(r2, t2));
  vec2_sub(&a2, &b2, &r2);
  t2 = b2;
  // Here the second operand is the output, where the addition above overwrote the first.
  vec2_sub(&a2, &t2, &t2);
  EXPECT_TRUE(same2(r2, t2));
  vec2_scale(&a2, &r2, 3.0f);
  t2 = a2;
  vec2_scale(&t2, &t2, 3.0f);
  EXPECT_TRUE(same2(r2, t2));
  vec2_normalize(&a2, &r2);
  t2 = a2;
  vec2_normalize(&t2, &t2);
  EXPECT_TRUE(same2(r2, t2));
  vec2_perp_scale(&a2, &r2, 2.0f);
  t2 = a2;
  vec2_perp_scale(&t2, &t2, 2.0f);
  EXPECT_TRUE(same2(r2, t2));
  vec2_rotate(&a2, &ang, &r2);
  t2 = a2;
  // Both rotated components depend on both input components, so storing the new x before y is
  // computed would change y.
  vec2_rotate(&t2, &ang, &t2);
  EXPECT_TRUE(same2(r2, t2));

  Vec3 r3, t3;
  vec3_add(&a3, &b3, &r3);
  t3 = b3;
  vec3_add(&a3, &t3, &t3);
  EXPECT_TRUE(same3(r3, t3));
  vec3_sub(&a3, &b3, &r3);
  t3 = a3;
  vec3_sub(&t3, &b3, &t3);
  EXPECT_TRUE(same3(r3, t3));
  vec3_mul(&a3, &b3, &r3);
  t3 = b3;
  vec3_mul(&a3, &t3, &t3);
  EXPECT_TRUE(same3(r3, t3));
  vec3_scale(&a3, &r3, -2.0f);
  t3 = a3;
  vec3_scale(&t3, &t3, -2.0f);
  EXPECT_TRUE(same3(r3, t3));
  vec3_lerp(&a3, &b3, &r3, 0.3f);
  t3 = b3;
  vec3_lerp(&a3, &t3, &t3, 0.3f);
  EXPECT_TRUE(same3(r3, t3));
  quat_rotate_vec3(&qa, &a3, &r3);
  t3 = a3;
  quat_rotate_vec3(&qa, &t3, &t3);
  EXPECT_TRUE(same3(r3, t3));

  Quat rq, tq;
  quat_mul(&qa, &qb, &rq);
  tq = qa;
  quat_mul(&tq, &qb, &tq);
  EXPECT_TRUE(sameq(rq, tq));
  // Both operands are tried as the output in turn, since each component of a quaternion product
  // reads all four components of both factors.
  tq = qb;
  quat_mul(&qa, &tq, &tq);
  EXPECT_TRUE(sameq(rq, tq));
  quat_conj_mul(&qa, &qb, &rq);
  tq = qa;
  quat_conj_mul(&tq, &qb, &tq);
  EXPECT_TRUE(sameq(rq, tq));
  quat_conjugate(&qa, &rq);
  tq = qa;
  quat_conjugate(&tq, &tq);
  EXPECT_TRUE(sameq(rq, tq));
  Vec4 l4, m4 = {qa.x, qa.y, qa.z, qa.w};
  const Vec4 n4{qb.x, qb.y, qb.z, qb.w};
  vec4_lerp(&m4, &n4, &l4, 0.6f);
  // This call destroys m4, so the reference result l4 has to be computed before it.
  vec4_lerp(&m4, &n4, &m4, 0.6f);
  EXPECT_EQ(std::memcmp(&l4, &m4, sizeof l4), 0);

  Mat4 ma, mb, want, got;
  quat_to_mat4(&qa, &ma);
  quat_to_mat4(&qb, &mb);
  // The two translations give the fourth column something to contribute; pure rotations would
  // leave it zero.
  ma.m[12] = 1.0f;
  mb.m[13] = -2.0f;
  mat4_mul(&ma, &mb, &want);
  got = ma;
  mat4_mul(&got, &mb, &got);
  EXPECT_EQ(std::memcmp(&want, &got, sizeof got), 0);
  got = mb;
  mat4_mul(&ma, &got, &got);
  EXPECT_EQ(std::memcmp(&want, &got, sizeof got), 0);
  // The hardest case: both operands and the output are one matrix, so nothing may be stored until
  // the whole product is known.
  mat4_mul(&ma, &ma, &want);
  got = ma;
  mat4_mul(&got, &got, &got);
  EXPECT_EQ(std::memcmp(&want, &got, sizeof got), 0);
}

// quat_mul(a, b) means a first, then b. This is the reverse of mat4_mul, where the right operand
// acts first, so operands must be swapped when a chain of rotations moves from one form to the
// other.
TEST(Quat, ProductAppliesFirstOperandFirst) {
  const Vec3 z{0.0f, 0.0f, 1.0f}, x{1.0f, 0.0f, 0.0f};
  Quat a, b, ab, ba;
  quat_from_axis_angle(&z, &a, 90.0f);
  quat_from_axis_angle(&x, &b, 90.0f);
  quat_mul(&a, &b, &ab);
  quat_mul(&b, &a, &ba);
  // Guards the test itself: if the two products were equal, the checks below could not tell the
  // orders apart. Here the y components are 0.5 with opposite signs, so the sum is about 1.
  EXPECT_GT(std::fabs(ab.x - ba.x) + std::fabs(ab.y - ba.y) + std::fabs(ab.z - ba.z), 0.5f);

  const Vec3 vs[] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.3f, -2.0f, 5.0f}};
  for (const Vec3& v : vs) {
    Vec3 once, step;
    quat_rotate_vec3(&ab, &v, &once);
    quat_rotate_vec3(&a, &v, &step);
    quat_rotate_vec3(&b, &step, &step);
    expect_vec3_near(once, step, 1e-5f);
  }
  // z then x: (1,0,0) -> (0,1,0) -> (0,0,1).
  Vec3 r;
  quat_rotate_vec3(&ab, &vs[0], &r);
  expect_vec3_near(r, Vec3{0.0f, 0.0f, 1.0f}, 1e-6f);
}

TEST(Quat, AxisAngleRotationAndNonUnitScaling) {
  const Vec3 z{0.0f, 0.0f, 1.0f};
  Quat q;
  quat_from_axis_angle(&z, &q, 90.0f);
  const Vec3 x{1.0f, 0.0f, 0.0f};
  Vec3 r;
  quat_rotate_vec3(&q, &x, &r);
  expect_vec3_near(r, Vec3{0.0f, 1.0f, 0.0f}, 1e-6f);

  // The axis is used as given. The angle is divided by RAD_TO_DEG: 180 / RAD_TO_DEG / 2
  // falls just below pi/2 (cosine +7.5e-8), where 180 * DEG_TO_RAD / 2 lands above it.
  const Vec3 z2{0.0f, 0.0f, 2.0f};
  quat_from_axis_angle(&z2, &q, 180.0f);
  EXPECT_EQ(q.x, 0.0f);
  // The sine of the half angle rounds to 1 and is multiplied by the axis length 2; a normalised
  // axis would give 1 here.
  EXPECT_EQ(q.z, 2.0f);
  EXPECT_GT(q.w, 0.0f);
  EXPECT_LT(q.w, 1e-7f);

  // A non-unit quaternion scales by |q|^2 instead of renormalising.
  const Quat two{0.0f, 0.0f, 0.0f, 2.0f};
  Vec3 v{1.5f, -3.0f, 0.25f};
  // The squared length of q is 4, so 1.5 becomes 6, -3 becomes -12 and 0.25 becomes 1, even though
  // this quaternion turns nothing.
  quat_rotate_vec3(&two, &v, &v);
  EXPECT_EQ(v.x, 6.0f);
  EXPECT_EQ(v.y, -12.0f);
  EXPECT_EQ(v.z, 1.0f);
}

TEST(Quat, ConjMulIsProductWithConjugate) {
  const Quat a{0.1f, 0.7f, -0.1f, 0.7f}, b{-0.5f, 0.5f, 0.5f, 0.5f};
  Quat c, want, got;
  quat_conjugate(&a, &c);
  EXPECT_EQ(c.x, -0.1f);
  EXPECT_EQ(c.y, -0.7f);
  EXPECT_EQ(c.z, 0.1f);
  EXPECT_EQ(c.w, 0.7f);
  quat_mul(&c, &b, &want);
  quat_conj_mul(&a, &b, &got);
  // Bitwise equality demands more than the same mathematical value: quat_conj_mul has to round
  // exactly as the conjugate followed by quat_mul does.
  EXPECT_EQ(std::memcmp(&want, &got, sizeof got), 0);
  // Undoing a rest rotation: conj_mul(r, r) is the identity for a unit r.
  const Quat u{0.5f, 0.5f, -0.5f, 0.5f};
  quat_conj_mul(&u, &u, &got);
  EXPECT_EQ(got.x, 0.0f);
  EXPECT_EQ(got.y, 0.0f);
  EXPECT_EQ(got.z, 0.0f);
  EXPECT_EQ(got.w, 1.0f);
}

TEST(QuatToMat4, MatchesRotationAndFixedElements) {
  Mat4 m;
  const Quat two{0.0f, 0.0f, 0.0f, 2.0f};
  quat_to_mat4(&two, &m);
  for (int i = 0; i < 16; ++i) {
    // The non-unit quaternion scales the three diagonal elements by 4, as in quat_rotate_vec3, but
    // m[15] stays 1. The other elements must be +0, since -0 has different bits.
    const float want = (i == 0 || i == 5 || i == 10) ? 4.0f : (i == 15 ? 1.0f : 0.0f);
    EXPECT_EQ(bits(m.m[i]), bits(want)) << "element " << i;
  }

  const Quat qs[] = {
      {0.1f, 0.7f, -0.1f, 0.7f}, {-0.5f, 0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, 0.38268343f, 0.92387953f}};
  const Vec3 vs[] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.3f, -2.0f, 5.0f}};
  for (const Quat& q : qs) {
    // Filling with NaN first exposes any element that quat_to_mat4 fails to write.
    for (float& f : m.m) f = NaN;
    quat_to_mat4(&q, &m);
    // These are the bottom row (3, 7, 11) and the translation (12, 13, 14), which a rotation
    // leaves at zero.
    for (int i : {3, 7, 11, 12, 13, 14}) EXPECT_EQ(bits(m.m[i]), 0u) << "element " << i;
    EXPECT_EQ(m.m[15], 1.0f);
    for (const Vec3& v : vs) {
      Vec3 want;
      quat_rotate_vec3(&q, &v, &want);
      float w = 0.0f;
      // The matrix and the quaternion must turn a vector the same way, so either form may be used
      // for the same rotation.
      expect_vec3_near(mat4_apply(m, v, &w), want, 1e-5f);
      EXPECT_EQ(w, 1.0f);
    }
  }
}

TEST(Mat4, ProductAppliesRightOperandFirst) {
  Mat4 t, s, ts, st;
  mat4_identity(&t);
  mat4_identity(&s);
  t.m[12] = 1.0f;
  t.m[13] = 2.0f;
  t.m[14] = 3.0f;
  s.m[0] = s.m[5] = s.m[10] = 2.0f;
  // On (1, 1, 1), ts doubles and then adds (1, 2, 3), giving (3, 4, 5). The product st adds first
  // and then doubles (2, 3, 4), giving (4, 6, 8).
  mat4_mul(&t, &s, &ts);
  mat4_mul(&s, &t, &st);
  const Vec3 p{1.0f, 1.0f, 1.0f};
  const Vec3 a = mat4_apply(ts, p), b = mat4_apply(st, p);
  EXPECT_EQ(a.x, 3.0f);
  EXPECT_EQ(a.y, 4.0f);
  EXPECT_EQ(a.z, 5.0f);  // scale, then move
  EXPECT_EQ(b.x, 4.0f);
  EXPECT_EQ(b.y, 6.0f);
  EXPECT_EQ(b.z, 8.0f);  // move, then scale

  Mat4 id, r;
  mat4_identity(&id);
  mat4_mul(&ts, &id, &r);
  // Multiplying by the identity on either side must return the same bits, signs of zeros included.
  EXPECT_EQ(std::memcmp(&r, &ts, sizeof r), 0);
  mat4_mul(&id, &ts, &r);
  EXPECT_EQ(std::memcmp(&r, &ts, sizeof r), 0);
}

TEST(Mat4Perspective, ElementsAndDepthRange) {
  Mat4 m;
  for (float& f : m.m) f = NaN;
  // Arguments are the vertical field of view in degrees, the aspect ratio, near and far. With 90,
  // 2, 1 and 3: m[5] = 1 / tan(45) = 1, m[0] = 1 / 2, m[10] = (3 + 1) / (1 - 3) = -2 and m[14] = 2
  // * 3 * 1 / (1 - 3) = -3. m[11] = -1 makes w the distance in front of the eye.
  mat4_perspective(&m, 90.0f, 2.0f, 1.0f, 3.0f);
  for (int i = 0; i < 16; ++i) {
    float want = 0.0f;
    switch (i) {
      case 0:
        want = 0.5f;
        break;
      case 5:
        want = 1.0f;
        break;
      case 10:
        want = -2.0f;
        break;
      case 11:
        want = -1.0f;
        break;
      case 14:
        want = -3.0f;
        break;
    }
    EXPECT_EQ(bits(m.m[i]), bits(want)) << "element " << i;
  }
  // The near plane maps to clip z = -w and the far plane to +w.
  float w;
  // At z = -1 clip z is 2 - 3 = -1 with w = 1; at z = -3 it is 6 - 3 = 3 with w = 3. The quotients
  // are -1 and +1.
  Vec3 c = mat4_apply(m, Vec3{0.0f, 0.0f, -1.0f}, &w);
  EXPECT_EQ(c.z / w, -1.0f);
  c = mat4_apply(m, Vec3{0.0f, 0.0f, -3.0f}, &w);
  EXPECT_EQ(c.z / w, 1.0f);

  mat4_perspective(&m, 60.0f, 4.0f / 3.0f, 0.5f, 100.0f);
  // Half of 60 degrees is pi / 6, and dividing by the aspect 4/3 gives the factor 0.75. The
  // reference is computed in double, so its own rounding does not use up the tolerance.
  const double t = std::tan(M_PI / 6.0);
  EXPECT_NEAR(m.m[5], 1.0 / t, 4e-7);
  EXPECT_NEAR(m.m[0], 0.75 / t, 4e-7);
  EXPECT_FLOAT_EQ(m.m[10], -100.5f / 99.5f);
  EXPECT_FLOAT_EQ(m.m[14], -100.0f / 99.5f);
}

TEST(Mat4Perspective, DegenerateInputsGiveInfOrNaN) {
  Mat4 m;
  // Equal near and far planes make the depth range zero. The numerator of m[14] is nonzero, so it
  // must be infinite, while m[10] may be either, depending on how the quotient is formed. Below, a
  // zero aspect makes m[0] infinite and a zero angle does the same to m[5].
  mat4_perspective(&m, 60.0f, 1.0f, opaque(2.0f), opaque(2.0f));
  EXPECT_TRUE(std::isinf(m.m[10]) || std::isnan(m.m[10]));
  EXPECT_TRUE(std::isinf(m.m[14]));
  mat4_perspective(&m, 60.0f, opaque(0.0f), 1.0f, 10.0f);
  EXPECT_TRUE(std::isinf(m.m[0]));
  mat4_perspective(&m, opaque(0.0f), 1.0f, 1.0f, 10.0f);
  EXPECT_TRUE(std::isinf(m.m[5]));
}

TEST(Mat4LookAt, ViewSpaceLooksDownMinusZ) {
  struct Case {
    Vec3 eye, target, up;
  };
  const Case cases[] = {
      {{0.0f, 0.0f, 5.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
      {{3.0f, -10.0f, 10.0f}, {3.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},  // Z-up orbit camera
      {{-4.0f, 2.0f, 1.0f}, {6.0f, -3.0f, 0.5f}, {0.0f, 0.0f, 7.0f}},   // up need not be unit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "eye " << c.eye.x << "," << c.eye.y << "," << c.eye.z);
    Mat4 m;
    for (float& f : m.m) f = NaN;
    mat4_look_at(&m, &c.eye, &c.target, &c.up);
    // The matrix was filled with NaN, so an element left unwritten shows up here.
    for (float f : m.m) EXPECT_FALSE(std::isnan(f));
    EXPECT_EQ(m.m[3], 0.0f);
    EXPECT_EQ(m.m[7], 0.0f);
    EXPECT_EQ(m.m[11], 0.0f);
    EXPECT_EQ(m.m[15], 1.0f);

    const float dx = c.target.x - c.eye.x, dy = c.target.y - c.eye.y, dz = c.target.z - c.eye.z;
    const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The eye becomes the origin and the target lies straight ahead at its true distance: the
    // second case looks along (0, 10, -10), so z is about -14.14.
    expect_vec3_near(mat4_apply(m, c.eye), Vec3{0.0f, 0.0f, 0.0f}, 1e-5f);
    expect_vec3_near(mat4_apply(m, c.target), Vec3{0.0f, 0.0f, -dist}, 1e-5f);
    // World up seen from the eye points to +y of view space, never down.
    const Vec3 above{c.target.x + c.up.x, c.target.y + c.up.y, c.target.z + c.up.z};
    EXPECT_GT(mat4_apply(m, above).y, 0.0f);
  }
  // First case is the identity rotation.
  Mat4 m;
  // The eye at z = 5 already looks down -z with y up, so no turning is needed and the translation
  // is exactly -5.
  mat4_look_at(&m, &cases[0].eye, &cases[0].target, &cases[0].up);
  EXPECT_EQ(m.m[0], 1.0f);
  EXPECT_EQ(m.m[5], 1.0f);
  EXPECT_EQ(m.m[10], 1.0f);
  EXPECT_EQ(m.m[14], -5.0f);
}

TEST(Triangle2Centroid, DividesByThree) {
  // 5 / 3 and 5 * (1/3) round differently.
  const Vec2 tri[3] = {{0.0f, 0.0f}, {2.0f, 1.0f}, {3.0f, 1.0f}};
  Vec2 c;
  triangle2_centroid(tri, &c);
  EXPECT_EQ(bits(c.x), bits(1.66666663f));
  EXPECT_EQ(c.y, 2.0f / 3.0f);
  Vec2 in_place[3] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}};
  // The output overwrites vertex 0 while the input is still in use; the result must still be ((0 +
  // 1 + 1) / 3, (0 + 0 + 1) / 3).
  triangle2_centroid(in_place, &in_place[0]);
  EXPECT_EQ(in_place[0].x, 2.0f / 3.0f);
  EXPECT_EQ(in_place[0].y, 1.0f / 3.0f);
}

TEST(PointOnSegment2, ExactWithoutTolerance) {
  struct Case {
    Vec2 a, b, p;
    int want;
    const char* what;
  };
  // A zero cross product puts a point only on the infinite line, so (3, 3) must be rejected by its
  // range. For a zero-length segment the cross product is zero everywhere, and the range alone
  // decides; (1, 9) shows that y has to be checked as well as x.
  const Case cases[] = {
      {{0, 0}, {2, 2}, {0, 0}, 1, "start"},
      {{0, 0}, {2, 2}, {2, 2}, 1, "end"},
      {{0, 0}, {2, 2}, {1, 1}, 1, "middle"},
      {{0, 0}, {2, 2}, {3, 3}, 0, "beyond the end"},
      {{0, 0}, {2, 2}, {-1, -1}, 0, "before the start"},
      {{0, 0}, {1, 1}, {0.5f, 0.5f + 1e-6f}, 0, "1e-6 off the line"},
      {{0, 0}, {2, -0.0f}, {1, 0}, 1, "cross of -0.0 counts as zero"},
      {{-1, 4}, {3, 4}, {0.25f, 4}, 1, "horizontal"},
      {{1, 1}, {1, 1}, {1, 1}, 1, "zero-length segment at its point"},
      {{1, 1}, {1, 1}, {5, 7}, 0, "zero-length segment elsewhere"},
      {{1, 1}, {1, 1}, {1, 9}, 0, "zero-length segment, same x"},
  };
  for (const Case& c : cases) {
    const Vec2 seg[2] = {c.a, c.b};
    EXPECT_EQ(point_on_segment2(seg, &c.p), c.want) << c.what;
  }
}

TEST(PointInTriangle2, SignBitRule) {
  struct Case {
    Vec2 t0, t1, t2, p;
    int want;
    const char* what;
  };
  // A point counts as inside when the three cross products share one sign bit, so a zero takes
  // part with its sign. A point on an edge can therefore be inside for one winding and outside for
  // the other, as the first two rows show: +0, 2, 2 agree, but -2, -2, +0 do not.
  const Case cases[] = {
      {{0, 0}, {2, 0}, {0, 2}, {1, 0}, 1, "edge point, crosses +0, 2, 2"},
      {{0, 0}, {0, 2}, {2, 0}, {1, 0}, 0, "same edge clockwise, crosses -2, -2, +0"},
      {{0, 0}, {2, 0}, {0, 2}, {0.5f, 0.5f}, 1, "inside, counter-clockwise"},
      {{0, 0}, {0, 2}, {2, 0}, {0.5f, 0.5f}, 1, "inside, clockwise"},
      {{0, 0}, {2, 0}, {0, 2}, {2, 2}, 0, "outside"},
      {{0, 0}, {2, 0}, {0, 2}, {-1, 0}, 0, "on the edge's line, outside"},
      {{0, 0}, {0, 4}, {0, 4}, {0, 10}, 0, "wall face seen from above, point on its line"},
      {{0, 0}, {0, 4}, {0, 4}, {0, 2}, 0, "wall face seen from above, point on it"},
      {{3, 3}, {3, 3}, {3, 3}, {8, 9}, 0, "single point triangle"},
  };
  for (const Case& c : cases) {
    const Vec2 tri[3] = {c.t0, c.t1, c.t2};
    // The last argument is the number of bytes between the end of one vertex's x, y and the start
    // of the next: 0 for packed Vec2, 12 - 8 = 4 for Vec3 and 20 - 8 = 12 for five floats.
    EXPECT_EQ(point_in_triangle2(tri, &c.p, 0), c.want) << c.what;
    // The same vertices as the x, y of consecutive Vec3 (gap 4) and of wider records.
    const Vec3 tri3[3] = {{c.t0.x, c.t0.y, 1e30f}, {c.t1.x, c.t1.y, -5.0f}, {c.t2.x, c.t2.y, NaN}};
    EXPECT_EQ(point_in_triangle2(tri3, &c.p, 4), c.want) << c.what << " (gap 4)";
    float wide[3][5] = {
        {c.t0.x, c.t0.y, NaN, NaN, NaN}, {c.t1.x, c.t1.y, NaN, NaN, NaN}, {c.t2.x, c.t2.y, NaN, NaN, NaN}};
    EXPECT_EQ(point_in_triangle2(wide, &c.p, 12), c.want) << c.what << " (gap 12)";
  }
}

TEST(Segment2Intersect, ClosedSegmentsAndParallels) {
  struct Case {
    Vec2 q0, q1, p0, p1;
    int want;
    float u;
    const char* what;
  };
  // u is the position along the first segment: a hit at (1, 0) on (0, 0)-(2, 0) gives 0.5. End
  // points count as hits, with u exactly 0 or 1. A zero denominator means no hit, even for
  // collinear segments that overlap or touch, and whichever sign the zero has.
  const Case cases[] = {
      {{0, 0}, {2, 0}, {1, -1}, {1, 1}, 1, 0.5f, "crossing"},
      {{0, 0}, {2, 0}, {0, -1}, {0, 1}, 1, 0.0f, "touching at the start of seg1"},
      {{0, 0}, {2, 0}, {2, 0}, {2, 5}, 1, 1.0f, "touching at both ends"},
      {{0, 0}, {2, 0}, {1, 0}, {1, 3}, 1, 0.5f, "seg2 starts on seg1"},
      {{0, 0}, {1, 0}, {2, -1}, {2, 1}, 0, 0, "lines cross beyond seg1"},
      {{0, 0}, {2, 0}, {1, 1}, {1, 3}, 0, 0, "lines cross beyond seg2"},
      {{0, 0}, {2, 0}, {0, 1}, {2, 1}, 0, 0, "parallel"},
      {{0, 0}, {2, 0}, {1, 0}, {3, 0}, 0, 0, "collinear overlapping, den +0"},
      {{0, 0}, {-1, 0}, {0, 0}, {1, 0}, 0, 0, "collinear touching, den -0"},
      {{1, 1}, {1, 1}, {0, 0}, {2, 2}, 0, 0, "seg1 has no length"},
  };
  for (const Case& c : cases) {
    const Vec2 s1[2] = {c.q0, c.q1}, s2[2] = {c.p0, c.p1};
    float u = 123.0f;
    EXPECT_EQ(segment2_intersect(s1, s2, &u), c.want) << c.what;
    // Without a hit the output must keep its old value, which the marker 123 shows.
    EXPECT_EQ(u, c.want ? c.u : 123.0f) << c.what;
    EXPECT_EQ(segment2_intersect(s1, s2, nullptr), c.want) << c.what << " (null out)";
  }
}
