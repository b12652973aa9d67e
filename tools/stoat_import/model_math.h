// Double-precision affine matrices, quaternions and rigid transforms for the model
// converter: assimp's conventions (row-major, column vectors), with the splits into a
// rotation, a translation and a scale that the IQM joints need.
#pragma once
#include <assimp/matrix4x4.h>

#include <cmath>

// Affine 4x4 in double, row-major, column vectors (assimp's convention).
struct M4 {
  double m[4][4];
  static M4 identity() {
    M4 r{};
    for (int i = 0; i < 4; ++i) r.m[i][i] = 1;
    return r;
  }
  static M4 from(const aiMatrix4x4& a) {
    const float* p = &a.a1;
    M4 r{};
    for (int i = 0; i < 16; ++i) r.m[i / 4][i % 4] = p[i];
    return r;
  }
  M4 operator*(const M4& b) const {
    M4 r{};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) r.m[i][j] += m[i][k] * b.m[k][j];
    return r;
  }
  double det3() const {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  }
  // Inverse of an affine matrix; a singular one gives the identity.
  M4 inverse() const {
    double d = det3();
    if (!(std::fabs(d) > 1e-300)) return identity();
    M4 r = identity();
    r.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / d;
    r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / d;
    r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / d;
    r.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / d;
    r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / d;
    r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / d;
    r.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / d;
    r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / d;
    r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / d;
    for (int i = 0; i < 3; ++i)
      r.m[i][3] = -(r.m[i][0] * m[0][3] + r.m[i][1] * m[1][3] + r.m[i][2] * m[2][3]);
    return r;
  }
  void point(const double in[3], double out[3]) const {
    for (int i = 0; i < 3; ++i) out[i] = m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2] + m[i][3];
  }
};

// Quaternion (x, y, z, w) in double.
struct Q {
  double x, y, z, w;
  Q operator*(const Q& b) const {
    return Q{w * b.x + x * b.w + y * b.z - z * b.y, w * b.y - x * b.z + y * b.w + z * b.x,
             w * b.z + x * b.y - y * b.x + z * b.w, w * b.w - x * b.x - y * b.y - z * b.z};
  }
  Q conj() const { return Q{-x, -y, -z, w}; }
  double dot(const Q& b) const { return x * b.x + y * b.y + z * b.z + w * b.w; }
  void rotate(const double v[3], double out[3]) const {
    // v + 2 * cross(q, cross(q, v) + w * v)
    double cx = y * v[2] - z * v[1] + w * v[0], cy = z * v[0] - x * v[2] + w * v[1],
           cz = x * v[1] - y * v[0] + w * v[2];
    out[0] = v[0] + 2 * (y * cz - z * cy);
    out[1] = v[1] + 2 * (z * cx - x * cz);
    out[2] = v[2] + 2 * (x * cy - y * cx);
  }
};

// A rigid transform: rotate, then translate.
struct Rigid {
  Q q{0, 0, 0, 1};
  double t[3] = {0, 0, 0};
  M4 matrix() const {
    M4 r = M4::identity();
    double xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z, xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z,
           wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    r.m[0][0] = 1 - 2 * (yy + zz), r.m[0][1] = 2 * (xy - wz), r.m[0][2] = 2 * (xz + wy);
    r.m[1][0] = 2 * (xy + wz), r.m[1][1] = 1 - 2 * (xx + zz), r.m[1][2] = 2 * (yz - wx);
    r.m[2][0] = 2 * (xz - wy), r.m[2][1] = 2 * (yz + wx), r.m[2][2] = 1 - 2 * (xx + yy);
    for (int i = 0; i < 3; ++i) r.m[i][3] = t[i];
    return r;
  }
  // this^-1 * b
  Rigid relative(const Rigid& b) const {
    Rigid r;
    Q inv = q.conj();
    r.q = inv * b.q;
    double d[3] = {b.t[0] - t[0], b.t[1] - t[1], b.t[2] - t[2]};
    inv.rotate(d, r.t);
    return r;
  }
};

// Splits an affine matrix into its rigid part and its per-axis scale (a mirror shows as a
// negative scale on x).
inline Rigid decompose(const M4& a, double scale[3]) {
  double col[3][3];
  for (int c = 0; c < 3; ++c) {
    double n = std::sqrt(a.m[0][c] * a.m[0][c] + a.m[1][c] * a.m[1][c] + a.m[2][c] * a.m[2][c]);
    scale[c] = n;
    for (int r = 0; r < 3; ++r) col[c][r] = n > 0 ? a.m[r][c] / n : (r == c ? 1 : 0);
  }
  if (a.det3() < 0) {
    scale[0] = -scale[0];
    for (int r = 0; r < 3; ++r) col[0][r] = -col[0][r];
  }
  // Rotation matrix R[r][c] = col[c][r]; to a quaternion (Shepperd's method).
  double r00 = col[0][0], r11 = col[1][1], r22 = col[2][2];
  double trace = r00 + r11 + r22;
  Q q;
  if (trace > 0) {
    double s = std::sqrt(trace + 1) * 2;
    q = Q{(col[1][2] - col[2][1]) / s, (col[2][0] - col[0][2]) / s, (col[0][1] - col[1][0]) / s, s / 4};
  } else if (r00 > r11 && r00 > r22) {
    double s = std::sqrt(1 + r00 - r11 - r22) * 2;
    q = Q{s / 4, (col[1][0] + col[0][1]) / s, (col[2][0] + col[0][2]) / s, (col[1][2] - col[2][1]) / s};
  } else if (r11 > r22) {
    double s = std::sqrt(1 + r11 - r00 - r22) * 2;
    q = Q{(col[1][0] + col[0][1]) / s, s / 4, (col[2][1] + col[1][2]) / s, (col[2][0] - col[0][2]) / s};
  } else {
    double s = std::sqrt(1 + r22 - r00 - r11) * 2;
    q = Q{(col[2][0] + col[0][2]) / s, (col[2][1] + col[1][2]) / s, s / 4, (col[0][1] - col[1][0]) / s};
  }
  double n = std::sqrt(q.dot(q));
  Rigid out;
  out.q = n > 0 ? Q{q.x / n, q.y / n, q.z / n, q.w / n} : Q{0, 0, 0, 1};
  for (int i = 0; i < 3; ++i) out.t[i] = a.m[i][3];
  return out;
}

inline Rigid rigid(const M4& a) {
  double scale[3];
  return decompose(a, scale);
}

inline bool finite(const M4& a) {
  for (const auto& row : a.m)
    for (double v : row)
      if (!std::isfinite(v)) return false;
  return true;
}
