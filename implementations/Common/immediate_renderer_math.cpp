/*
 * Builds, multiplies and inverts 4×4 float matrices, and hashes and compares them together with 3-
 * and 4-component vectors. Elements are written through m(row, column), which lands in
 * columns[column][row], so formulas laid out by rows pass through fromRows on their way to column
 * storage. The projection, rotation and inverse builders send their result through
 * finiteOrNothing, which turns an overflow or NaN into an empty optional. perspectiveMatrix relies
 * on frustumMatrix for its checks, and planeToEyeSpace on inverse. The functions keep no state
 * between calls.
 */
#include "immediate_renderer_math.hpp"

#include "pipeline_state_description.hpp"

#include <cmath>
#include <cstring>
#include <utility>

namespace KavoCommon {

namespace {

bool allFinite(const Matrix4F& m) noexcept
{
    for (const Vector4F& column : m.columns)
        for (std::size_t row = 0; row < 4; ++row)
            if (!std::isfinite(column[row]))
                return false;
    return true;
}

std::optional<Matrix4F> finiteOrNothing(const Matrix4F& m) noexcept
{
    if (!allFinite(m))
        return std::nullopt;
    return m;
}

// Builds a matrix from its rows as written in the comments of the header.
Matrix4F fromRows(float r00, float r01, float r02, float r03, float r10, float r11, float r12, float r13, float r20,
                  float r21, float r22, float r23, float r30, float r31, float r32, float r33) noexcept
{
    // The constructor takes columns, so each brace gathers one column from the row-ordered
    // parameters: the first takes r00, r10, r20, r30. Callers can then lay out their arguments
    // like the written matrix.
    return Matrix4F({r00, r10, r20, r30}, {r01, r11, r21, r31}, {r02, r12, r22, r32}, {r03, r13, r23, r33});
}

} // namespace

Matrix4F Matrix4F::identity() noexcept
{
    return Matrix4F({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1});
}

Matrix4F Matrix4F::fromColumnMajor(const float* elements) noexcept
{
    Matrix4F m;
    // Reads sixteen floats, so elements must point to at least that many. Element 13, for example,
    // goes to column 3, row 1: the y part of a translation.
    for (std::size_t column = 0; column < 4; ++column)
        for (std::size_t row = 0; row < 4; ++row)
            m(row, column) = elements[column * 4 + row];
    return m;
}

Matrix4F Matrix4F::fromFloat4x4(const kavo_float4x4& matrix) noexcept
{
    const auto column = [](const kavo_float4& c) { return Vector4F{c.x, c.y, c.z, c.w}; };
    return Matrix4F(column(matrix.c1), column(matrix.c2), column(matrix.c3), column(matrix.c4));
}

bool operator==(const Vector3F& a, const Vector3F& b) noexcept
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

bool operator==(const Vector4F& a, const Vector4F& b) noexcept
{
    // Not interchangeable with a byte comparison, which would tell 0 from -0 and could find two
    // NaNs equal.
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

bool operator==(const Matrix4F& a, const Matrix4F& b) noexcept
{
    return a.columns[0] == b.columns[0] && a.columns[1] == b.columns[1] && a.columns[2] == b.columns[2] &&
           a.columns[3] == b.columns[3];
}

Matrix4F operator*(const Matrix4F& a, const Matrix4F& b) noexcept
{
    Matrix4F product;
    for (std::size_t column = 0; column < 4; ++column)
        product.columns[column] = a * b.columns[column];
    return product;
}

Vector4F operator*(const Matrix4F& m, const Vector4F& v) noexcept
{
    Vector4F result;
    for (std::size_t row = 0; row < 4; ++row)
        result[row] = m(row, 0) * v.x + m(row, 1) * v.y + m(row, 2) * v.z + m(row, 3) * v.w;
    return result;
}

Vector4F operator*(const Vector4F& row, const Matrix4F& m) noexcept
{
    Vector4F result;
    for (std::size_t column = 0; column < 4; ++column) {
        const Vector4F& c = m.columns[column];
        result[column] = row.x * c.x + row.y * c.y + row.z * c.z + row.w * c.w;
    }
    return result;
}

Vector3F multiplyUpper3x3(const Matrix4F& m, const Vector3F& v) noexcept
{
    return {m(0, 0) * v.x + m(0, 1) * v.y + m(0, 2) * v.z, m(1, 0) * v.x + m(1, 1) * v.y + m(1, 2) * v.z,
            m(2, 0) * v.x + m(2, 1) * v.y + m(2, 2) * v.z};
}

Matrix4F transpose(const Matrix4F& m) noexcept
{
    Matrix4F t;
    for (std::size_t row = 0; row < 4; ++row)
        for (std::size_t column = 0; column < 4; ++column)
            t(column, row) = m(row, column);
    return t;
}

std::optional<Matrix4F> inverse(const Matrix4F& m) noexcept
{
    // [a | x] reduced to [I | a⁻¹], row operations only, each column's pivot the largest remaining
    // element in magnitude. A pivot that is zero or lost in the rounding of the elimination (relative to
    // the largest element of the matrix) means the matrix has no usable inverse.
    double a[4][4];
    double x[4][4];
    double largest = 0.0;
    for (std::size_t row = 0; row < 4; ++row)
        for (std::size_t column = 0; column < 4; ++column) {
            a[row][column] = m(row, column);
            x[row][column] = row == column ? 1.0 : 0.0;
            // fmax passes over a NaN, so largest does not reveal one. Such an element either fails
            // the pivot test or enters x through factor, where the final finiteness check catches
            // it. An infinite element does show up in largest.
            largest = std::fmax(largest, std::fabs(a[row][column]));
        }
    if (!(largest > 0.0) || !std::isfinite(largest))
        return std::nullopt;
    // The threshold scales with the matrix: a largest element of 1000 gives 1e-9, while a
    // uniformly tiny matrix is not rejected just for being tiny.
    const double negligible = largest * 1e-12;

    for (std::size_t k = 0; k < 4; ++k) {
        std::size_t pivotRow = k;
        for (std::size_t row = k + 1; row < 4; ++row)
            if (std::fabs(a[row][k]) > std::fabs(a[pivotRow][k]))
                pivotRow = row;
        // Written as a negated comparison so that a NaN pivot is refused as well.
        if (!(std::fabs(a[pivotRow][k]) > negligible))
            return std::nullopt;
        if (pivotRow != k)
            for (std::size_t column = 0; column < 4; ++column) {
                // Both halves must swap together, or x would no longer record the row operations
                // applied to a.
                std::swap(a[k][column], a[pivotRow][column]);
                std::swap(x[k][column], x[pivotRow][column]);
            }
        // Kept in a local because the loop overwrites a[k][k] with 1 on reaching column k, and the
        // remaining columns and x still need the old value.
        const double pivot = a[k][k];
        for (std::size_t column = 0; column < 4; ++column) {
            a[k][column] /= pivot;
            x[k][column] /= pivot;
        }
        // Clears column k above the pivot as well as below it, so no back substitution is needed.
        // The pivot row is skipped because subtracting it from itself would zero it.
        for (std::size_t row = 0; row < 4; ++row) {
            if (row == k || a[row][k] == 0.0)
                continue;
            // Copied first, since the inner loop reduces a[row][k] itself to zero.
            const double factor = a[row][k];
            for (std::size_t column = 0; column < 4; ++column) {
                a[row][column] -= factor * a[k][column];
                x[row][column] -= factor * x[k][column];
            }
        }
    }

    Matrix4F result;
    for (std::size_t row = 0; row < 4; ++row)
        for (std::size_t column = 0; column < 4; ++column)
            result(row, column) = static_cast<float>(x[row][column]);
    return finiteOrNothing(result);
}

std::optional<Matrix4F> orthographicMatrix(float left, float right, float bottom, float top, float nearDistance,
                                           float farDistance) noexcept
{
    // Only equal bounds are refused; swapped ones mirror the axis. With bottom 600 and top 0,
    // height is -600 and the y offset is 1, so y = 0 maps to 1 and y = 600 to -1. NaN bounds pass
    // this test and are stopped by finiteOrNothing.
    if (left == right || bottom == top || nearDistance == farDistance)
        return std::nullopt;
    const float width = right - left;
    const float height = top - bottom;
    const float depth = farDistance - nearDistance;
    return finiteOrNothing(fromRows(2.0f / width, 0, 0, -(right + left) / width,   //
                                    0, 2.0f / height, 0, -(top + bottom) / height, //
                                    0, 0, -1.0f / depth, -nearDistance / depth,    //
                                    0, 0, 0, 1));
}

std::optional<Matrix4F> frustumMatrix(float left, float right, float bottom, float top, float nearDistance,
                                      float farDistance) noexcept
{
    if (left == right || bottom == top || nearDistance == farDistance || nearDistance == 0.0f)
        return std::nullopt;
    const float width = right - left;
    const float height = top - bottom;
    const float depth = farDistance - nearDistance;
    // The last row makes w = -z. With near 1 and far 3 the depth row is (0, 0, -1.5, -1.5): z = -1
    // gives 0/1 = 0, and z = -3 gives 3/3 = 1.
    return finiteOrNothing(fromRows(2.0f * nearDistance / width, 0, (right + left) / width, 0,   //
                                    0, 2.0f * nearDistance / height, (top + bottom) / height, 0, //
                                    0, 0, -farDistance / depth, -nearDistance * farDistance / depth, //
                                    0, 0, -1, 0));
}

std::optional<Matrix4F> perspectiveMatrix(float fovyDegrees, float aspect, float nearDistance,
                                          float farDistance) noexcept
{
    // The factor halves the angle and converts it to radians in one step. At 90 degrees h is about
    // nearDistance, and an aspect of 2 doubles that for w. A zero angle or aspect makes opposite
    // bounds equal, which frustumMatrix answers with an empty result.
    const float h = nearDistance * std::tan(fovyDegrees * 0.008726646f);
    const float w = h * aspect;
    return frustumMatrix(-w, w, -h, h, nearDistance, farDistance);
}

std::optional<Matrix4F> rotationMatrix(float angleDegrees, float x, float y, float z) noexcept
{
    // Squared in double, so a long but valid float axis such as 1e30 does not overflow.
    const double length = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    if (!(length > 0.0) || !std::isfinite(length))
        return std::nullopt;
    const float nx = static_cast<float>(x / length);
    const float ny = static_cast<float>(y / length);
    const float nz = static_cast<float>(z / length);
    const double theta = double(angleDegrees) * 3.14159265359 / 180.0;
    const float c = static_cast<float>(std::cos(theta));
    const float s = static_cast<float>(std::sin(theta));
    const float t = 1.0f - c;
    // For 90 degrees about (0, 0, 5) the axis becomes (0, 0, 1), c is about 0 and s is 1, so (1,
    // 0, 0) turns to (0, 1, 0). A non-finite angle gives NaN elements and so an empty result.
    return finiteOrNothing(fromRows(nx * nx * t + c, nx * ny * t - nz * s, nx * nz * t + ny * s, 0, //
                                    ny * nx * t + nz * s, ny * ny * t + c, ny * nz * t - nx * s, 0, //
                                    nx * nz * t - ny * s, ny * nz * t + nx * s, nz * nz * t + c, 0, //
                                    0, 0, 0, 1));
}

Matrix4F translationMatrix(float x, float y, float z) noexcept
{
    Matrix4F m = Matrix4F::identity();
    m.columns[3] = {x, y, z, 1};
    return m;
}

Matrix4F scaleMatrix(float x, float y, float z) noexcept
{
    // A zero factor is accepted here; the resulting matrix is singular, and inverse returns empty
    // for it.
    return Matrix4F({x, 0, 0, 0}, {0, y, 0, 0}, {0, 0, z, 0}, {0, 0, 0, 1});
}

Matrix4F flipY(const Matrix4F& m) noexcept
{
    Matrix4F flipped = m;
    for (Vector4F& column : flipped.columns)
        column.y = -column.y;
    return flipped;
}

Matrix4F correctForWindowOrigin(kavo::device& device, const Matrix4F& projection)
{
    const kavo_bool bottomLeftTextureCoordinates = device.hasBottomLeftTextureCoordinates();
    const kavo_bool topLeftNdcOrigin = device.hasTopLeftNdcOrigin();
    // Two equal answers, both true or both false, leave the projection unchanged.
    return bottomLeftTextureCoordinates != topLeftNdcOrigin ? flipY(projection) : projection;
}

std::optional<Vector4F> planeToEyeSpace(const Vector4F& plane, const Matrix4F& modelView) noexcept
{
    const std::optional<Matrix4F> inverted = inverse(modelView);
    if (!inverted)
        return std::nullopt;
    // A point p on the plane satisfies plane · p = 0, and p is the inverse times its eye-space
    // position, so the inverse can be folded into the plane. With a model-view that translates y
    // by 5, the plane (0, 1, 0, 0) becomes (0, 1, 0, -5), that is y = 5 in eye space.
    const Vector4F eyePlane = plane * *inverted;
    for (std::size_t i = 0; i < 4; ++i)
        if (!std::isfinite(eyePlane[i]))
            return std::nullopt;
    return eyePlane;
}


size_t hashOf(const Vector3F& v) noexcept
{
    // Nothing here normalises the sign of zero, so agreement with == depends on addFloat treating
    // 0 and -0 alike.
    HashCombiner h;
    h.addFloat(v.x);
    h.addFloat(v.y);
    h.addFloat(v.z);
    return h.finish();
}

size_t hashOf(const Vector4F& v) noexcept
{
    HashCombiner h;
    h.addFloat(v.x);
    h.addFloat(v.y);
    h.addFloat(v.z);
    h.addFloat(v.w);
    return h.finish();
}

size_t hashOf(const Matrix4F& m) noexcept
{
    HashCombiner h;
    // Feeds the sixteen elements in storage order, column after column; changing the order changes
    // the hash values.
    for (const Vector4F& column : m.columns)
        for (std::size_t row = 0; row < 4; ++row)
            h.addFloat(column[row]);
    return h.finish();
}

} // namespace KavoCommon
