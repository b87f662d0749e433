// Vectors, matrices and the transformations of the immediate renderer. Matrices are column-major like a
// GLSL mat4 (and like a kavo_float4x4): columns[c] holds the elements (0..3, c). Every function that can
// meet a degenerate input (a singular matrix, an empty projection volume, a zero rotation axis) answers
// an empty optional instead of a matrix with infinities or NaNs in it.
#pragma once

#include "hashing.hpp"
#include "kavo_interfaces.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace KavoCommon {

// Plain records of 32-bit floats without padding; they are also GPU data (vertices, uniform blocks).
// == compares every component as a float: a NaN is never equal, 0 equals -0.
struct Vector3F {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct Vector4F {
    float x = 0.0f;   // colours: r, g, b, a in x, y, z, w
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    // Component i (0..3) of the vector.
    float operator[](std::size_t i) const noexcept { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    float& operator[](std::size_t i) noexcept { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
};

struct Matrix4F {
    Vector4F columns[4];   // all zero when default-constructed

    Matrix4F() = default;
    Matrix4F(const Vector4F& c0, const Vector4F& c1, const Vector4F& c2, const Vector4F& c3) noexcept
        : columns{c0, c1, c2, c3}
    {
    }

    static Matrix4F identity() noexcept;
    // Sixteen floats column after column (the layout of a kavo_float4x4 and of the matrix arguments of
    // the C interface).
    static Matrix4F fromColumnMajor(const float* elements) noexcept;
    static Matrix4F fromFloat4x4(const kavo_float4x4& matrix) noexcept;

    float operator()(std::size_t row, std::size_t column) const noexcept { return columns[column][row]; }
    float& operator()(std::size_t row, std::size_t column) noexcept { return columns[column][row]; }
};

static_assert(sizeof(Vector3F) == 12 && alignof(Vector3F) == 4, "Vector3F is three packed floats");
static_assert(sizeof(Vector4F) == 16 && alignof(Vector4F) == 4, "Vector4F is four packed floats");
static_assert(sizeof(Matrix4F) == 64 && alignof(Matrix4F) == 4, "Matrix4F is sixteen packed floats");

bool operator==(const Vector3F& a, const Vector3F& b) noexcept;
bool operator==(const Vector4F& a, const Vector4F& b) noexcept;
bool operator==(const Matrix4F& a, const Matrix4F& b) noexcept;
inline bool operator!=(const Vector3F& a, const Vector3F& b) noexcept { return !(a == b); }
inline bool operator!=(const Vector4F& a, const Vector4F& b) noexcept { return !(a == b); }
inline bool operator!=(const Matrix4F& a, const Matrix4F& b) noexcept { return !(a == b); }

// The usual product: column j of A × B is A × (column j of B); B acts first on a vertex.
Matrix4F operator*(const Matrix4F& a, const Matrix4F& b) noexcept;
// The matrix times a column vector.
Vector4F operator*(const Matrix4F& m, const Vector4F& v) noexcept;
// A row vector times the matrix: component j is dot(v, column j).
Vector4F operator*(const Vector4F& row, const Matrix4F& m) noexcept;
// The upper-left 3×3 part times the vector (a direction, not moved by the translation).
Vector3F multiplyUpper3x3(const Matrix4F& m, const Vector3F& v) noexcept;

Matrix4F transpose(const Matrix4F& m) noexcept;

// The inverse by Gauss-Jordan elimination with partial pivoting, in double precision. Empty for a
// singular (or numerically singular) matrix and for one whose inverse does not fit in floats.
std::optional<Matrix4F> inverse(const Matrix4F& m) noexcept;

// The transformations, written by rows in their comments; each is what the matrix operation of the
// same name multiplies onto a stack's top. Depth runs from 0 at the near plane to 1 at the far plane.
//   orthographic: [2/(r-l) 0 0 -(r+l)/(r-l); 0 2/(t-b) 0 -(t+b)/(t-b); 0 0 -1/(f-n) -n/(f-n); 0 0 0 1]
//   frustum:      [2n/(r-l) 0 (r+l)/(r-l) 0; 0 2n/(t-b) (t+b)/(t-b) 0; 0 0 -f/(f-n) -nf/(f-n); 0 0 -1 0]
// Empty when the volume is flat (l = r, b = t, n = f), when a frustum's near distance is 0 (every point
// would land on the centre of the view) or when an element does not come out finite.
std::optional<Matrix4F> orthographicMatrix(float left, float right, float bottom, float top, float nearDistance,
                                           float farDistance) noexcept;
std::optional<Matrix4F> frustumMatrix(float left, float right, float bottom, float top, float nearDistance,
                                      float farDistance) noexcept;
// The symmetric frustum (-w, w, -h, h, n, f) with h = n·tan(fovy/2), fovy in degrees, w = h·aspect.
std::optional<Matrix4F> perspectiveMatrix(float fovyDegrees, float aspect, float nearDistance,
                                          float farDistance) noexcept;
// A rotation by the angle (degrees, counter-clockwise looking down the axis) about the axis, which is
// normalised first. Empty for a zero (or non-finite) axis.
std::optional<Matrix4F> rotationMatrix(float angleDegrees, float x, float y, float z) noexcept;
Matrix4F translationMatrix(float x, float y, float z) noexcept;
Matrix4F scaleMatrix(float x, float y, float z) noexcept;

// The matrix with row 1 negated: the y axis of what it produces is flipped.
Matrix4F flipY(const Matrix4F& m) noexcept;
// The projection for this device's window origin: flipped when the device's two answers on texture
// coordinates and NDC origin differ. Asks the device on every call.
Matrix4F correctForWindowOrigin(kavo::device& device, const Matrix4F& projection);

// A plane (a, b, c, d) given in the coordinates that the model-view matrix maps to eye space, in eye
// space: the row vector times the inverse of the model-view matrix. Empty when that matrix is singular.
std::optional<Vector4F> planeToEyeSpace(const Vector4F& plane, const Matrix4F& modelView) noexcept;

// Hashes that agree with == for every value that compares equal (0 and -0 hash alike); components are
// combined by position, so a permutation of the same values hashes differently.
size_t hashOf(const Vector3F& v) noexcept;
size_t hashOf(const Vector4F& v) noexcept;
size_t hashOf(const Matrix4F& m) noexcept;

} // namespace KavoCommon
