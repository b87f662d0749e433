// The immediate renderer's matrices and matrix stacks against matrices worked out by hand.
#include "immediate_renderer_math.hpp"
#include "immediate_renderer_matrix_stacks.hpp"

#include "recording_objects.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

namespace {

using KavoCommon::ImmediateMatrixMode;
using KavoCommon::ImmediateMatrixStacks;
using KavoCommon::Matrix4F;
using KavoCommon::Vector3F;
using KavoCommon::Vector4F;
using kavo::testing::recording_log;

using Rows = std::array<float, 16>;   // row 0 first, as matrices are written on paper

// Sixteen literals laid out as on paper become a matrix, whatever order Matrix4F stores them in:
// entry row * 4 + column goes to (row, column), so entry 3 is (0, 3), the x translation.
Matrix4F fromRows(const Rows& rows)
{
    Matrix4F m;
    for (std::size_t row = 0; row < 4; ++row)
        for (std::size_t column = 0; column < 4; ++column)
            m(row, column) = rows[row * 4 + column];
    return m;
}

// Prints row by row, with semicolons between rows: "[1.000000 0.000000 ...; ...]". std::to_string
// gives six decimals, so two elements that differ by about the default tolerance can look the same
// in a failure message.
std::string describe(const Matrix4F& m)
{
    std::string text;
    for (std::size_t row = 0; row < 4; ++row) {
        text += row == 0 ? "[" : "; ";
        for (std::size_t column = 0; column < 4; ++column)
            text += (column ? " " : "") + std::to_string(m(row, column));
    }
    return text + "]";
}

::testing::AssertionResult near(const Matrix4F& actual, const Matrix4F& expected, float tolerance = 1e-6f)
{
    // The comparison is written as a negated <= so that a NaN counts as a mismatch: a comparison
    // with NaN is false, and testing for > tolerance would let it pass. The tolerance is absolute,
    // not relative to the element's size. The first element that is off ends the search, and the
    // message shows both matrices whole.
    for (std::size_t row = 0; row < 4; ++row)
        for (std::size_t column = 0; column < 4; ++column)
            if (!(std::fabs(actual(row, column) - expected(row, column)) <= tolerance))
                return ::testing::AssertionFailure()
                       << "element (" << row << ", " << column << "): " << describe(actual) << " instead of "
                       << describe(expected);
    return ::testing::AssertionSuccess();
}

const Rows identityRows = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// cos 30°, sin 30°, tan 30° and the values of perspective (60, 2, 0.5, 10), worked out on paper.
constexpr float cos30 = 0.86602540f;
constexpr float tan30 = 0.57735027f;

// A device that answers the two window-origin questions as a test says.
class origin_device : public kavo::testing::recording_device {
public:
    // The answers are kept as kavo_bool, not bool, so that a test can also answer with a number
    // such as 2 and see how the stacks compare it.
    origin_device(recording_log* log, kavo_bool bottomLeftTextureCoordinates, kavo_bool topLeftNdcOrigin)
        : recording_device(log), bottomLeft_(bottomLeftTextureCoordinates), topLeft_(topLeftNdcOrigin)
    {
    }
    // The base method is called for the entry it leaves in the log, which
    // ProjectionsFollowTheWindowOrigin counts; its own answer is dropped in favour of the one
    // given at construction.
    kavo_bool hasBottomLeftTextureCoordinates() override
    {
        recording_device::hasBottomLeftTextureCoordinates();
        return bottomLeft_;
    }
    kavo_bool hasTopLeftNdcOrigin() override
    {
        // Keeps the call in the log, as above; without it the counts of this question would stay
        // at 0.
        recording_device::hasTopLeftNdcOrigin();
        return topLeft_;
    }

private:
    kavo_bool bottomLeft_;
    kavo_bool topLeft_;
};

// The counterpart of fromRows for the stack operations that take a pointer to 16 floats: element
// (row, column) goes to column * 4 + row, so the x translation (0, 3) lands at index 12. The
// result is a Rows by type but holds columns. It must be kept in a variable while its data() is in
// use.
Rows columnMajor(const Matrix4F& m)
{
    Rows elements;
    for (std::size_t column = 0; column < 4; ++column)
        for (std::size_t row = 0; row < 4; ++row)
            elements[column * 4 + row] = m(row, column);
    return elements;
}

// Gives each test its own log, device and stacks. The device answers 1 and 0, which is a flipping
// pair, so a projection made with dev() on the stacks would come out with row 1 negated; tests
// that compare projections make their own device instead.
class ImmediateRendererMath : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = kavo::newObject<origin_device>(&log, 1, 0);
        // Leaves one identity matrix on each stack and no mode selected, so a test has to call
        // selectMode before an operation can succeed.
        stacks.reset();
    }

    kavo::device& dev() { return *device.get(); }

    // Declared before the device, which holds a pointer to it: members are destroyed in reverse
    // order, so the log outlives the fixture's reference to the device.
    recording_log log;
    kavo::ref<kavo::device> device;
    ImmediateMatrixStacks stacks;
};

// Compares each builder, the matrix product, transpose and flipY with a written-out result. The
// projections look down -z and map near to depth 0 and far to depth 1: with near 1 and far 5 the
// depth row is -0.25 z - 0.25, which gives 0 at z = -1 and 1 at z = -5.
TEST_F(ImmediateRendererMath, OperationsGiveTheMatricesWorkedOutByHand)
{
    // The half-height of the near plane is 0.5 × 0.57735 = 0.288675, and aspect 2 makes the
    // half-width twice that. The scales are near over these: 0.5 / 0.57735 = 0.866 in x and 0.5 /
    // 0.288675 = 1.732 in y.
    const float h = 0.5f * tan30;   // perspective (60, 2, 0.5, 10): h = n·tan 30°, w = 2h
    struct Case {
        const char* name;
        // An optional as the return type fits both kinds of builder: those that can refuse their
        // arguments return one already, and the plain matrix of a translation, scale or product
        // converts to it.
        std::function<std::optional<Matrix4F>()> make;
        Rows expected;
    };
    // The asymmetric frustum (0, 2, -1, 3, 2, 6) as an example: x scale 2·2 / 2 = 2 and skew (2 +
    // 0) / 2 = 1; y scale 2·2 / 4 = 1 and skew (3 - 1) / 4 = 0.5; depth -6 / 4 = -1.5 and -6·2 / 4
    // = -3. Its skews are nonzero, which the symmetric frustum cannot check.
    const Case cases[] = {
        {"ortho (0, 2, 0, 2, 0, 1)", [] { return KavoCommon::orthographicMatrix(0, 2, 0, 2, 0, 1); },
         {1, 0, 0, -1, 0, 1, 0, -1, 0, 0, -1, 0, 0, 0, 0, 1}},
        {"ortho off centre, near 1 far 5", [] { return KavoCommon::orthographicMatrix(-1, 3, -2, 2, 1, 5); },
         {0.5f, 0, 0, -0.5f, 0, 0.5f, 0, 0, 0, 0, -0.25f, -0.25f, 0, 0, 0, 1}},
        {"symmetric frustum", [] { return KavoCommon::frustumMatrix(-1, 1, -1, 1, 1, 100); },
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -100.0f / 99, -100.0f / 99, 0, 0, -1, 0}},
        {"asymmetric frustum", [] { return KavoCommon::frustumMatrix(0, 2, -1, 3, 2, 6); },
         {2, 0, 1, 0, 0, 1, 0.5f, 0, 0, 0, -1.5f, -3, 0, 0, -1, 0}},
        {"perspective (90, 1, 1, 100) is the frustum (-1, 1, -1, 1, 1, 100)",
         [] { return KavoCommon::perspectiveMatrix(90, 1, 1, 100); },
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -100.0f / 99, -100.0f / 99, 0, 0, -1, 0}},
        {"perspective (60, 2, 0.5, 10)", [] { return KavoCommon::perspectiveMatrix(60, 2, 0.5f, 10); },
         {0.5f / (2 * h), 0, 0, 0, 0, 0.5f / h, 0, 0, 0, 0, -10.0f / 9.5f, -5.0f / 9.5f, 0, 0, -1, 0}},
        {"rotate 90 about z", [] { return KavoCommon::rotationMatrix(90, 0, 0, 1); },
         {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"rotate 90 about a longer z axis", [] { return KavoCommon::rotationMatrix(90, 0, 0, 2); },
         {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"rotate 180 about x", [] { return KavoCommon::rotationMatrix(180, 1, 0, 0); },
         {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}},
        {"rotate 30 about y", [] { return KavoCommon::rotationMatrix(30, 0, 1, 0); },
         {cos30, 0, 0.5f, 0, 0, 1, 0, 0, -0.5f, 0, cos30, 0, 0, 0, 0, 1}},
        {"rotate 120 about (1, 1, 1) cycles the axes x to y to z",
         [] { return KavoCommon::rotationMatrix(120, 1, 1, 1); },
         {0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
        {"rotate -90 about z", [] { return KavoCommon::rotationMatrix(-90, 0, 0, 1); },
         {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"translate", [] { return KavoCommon::translationMatrix(1, 2, 3); },
         {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}},
        {"scale", [] { return KavoCommon::scaleMatrix(2, 3, 4); }, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}},
        {"translate × scale scales first",
         [] { return KavoCommon::translationMatrix(1, 2, 3) * KavoCommon::scaleMatrix(2, 3, 4); },
         {2, 0, 0, 1, 0, 3, 0, 2, 0, 0, 4, 3, 0, 0, 0, 1}},
        {"scale × translate translates first",
         [] { return KavoCommon::scaleMatrix(2, 3, 4) * KavoCommon::translationMatrix(1, 2, 3); },
         {2, 0, 0, 2, 0, 3, 0, 6, 0, 0, 4, 12, 0, 0, 0, 1}},
        {"product of two general matrices",
         [] {
             // The right factor's last row is (1, 0, 0, 1), so a product that took the last row
             // for (0, 0, 0, 1) would fail here. Element (1, 0), for instance, is 1·1 + 3·1 = 4,
             // where the 3 comes from the left factor's last column.
             return fromRows({1, 2, 0, 0, 0, 1, 0, 3, 4, 0, 1, 0, 0, 0, 0, 1}) *
                    fromRows({0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 2, 1, 1, 0, 0, 1});
         },
         {2, 1, 0, 0, 4, 0, 0, 3, 0, 4, 2, 1, 1, 0, 0, 1}},
        {"transpose",
         [] { return KavoCommon::transpose(fromRows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})); },
         {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16}},
        {"the window-origin flip negates row 1",
         [] { return KavoCommon::flipY(*KavoCommon::orthographicMatrix(0, 2, 0, 2, 0, 1)); },
         {1, 0, 0, -1, 0, -1, 0, 1, 0, 0, -1, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Matrix4F> made = c.make();
        // Must be an ASSERT: the next line dereferences the optional, which is undefined when it
        // is empty. A refused case therefore ends the test, and the cases after it do not run.
        ASSERT_TRUE(made);
        EXPECT_TRUE(near(*made, fromRows(c.expected)));
    }
}

// Pins the storage order that callers with raw arrays depend on: four consecutive floats make a
// column. Reading them as rows would put 4 rather than 13 at (0, 3).
TEST_F(ImmediateRendererMath, MatrixLayoutIsColumnMajor)
{
    const float elements[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Matrix4F m = Matrix4F::fromColumnMajor(elements);
    EXPECT_EQ(m.columns[1], (Vector4F{5, 6, 7, 8}));
    EXPECT_EQ(m(0, 3), 13);   // row 0 of column 3
    // The record's four vectors are taken as columns too, so the same sixteen numbers give an
    // equal matrix.
    const kavo_float4x4 record = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
    EXPECT_EQ(Matrix4F::fromFloat4x4(record), m);
}

TEST_F(ImmediateRendererMath, VectorProducts)
{
    // The numbers are small integers, so the products are exact in float and can be compared with
    // EXPECT_EQ. Row 0 with (1, 1, 1, 1) gives 1 + 2 + 3 + 4 = 10.
    const Matrix4F m = fromRows({1, 2, 3, 4, 0, 1, 0, 5, 2, 0, 1, 6, 0, 0, 0, 1});
    EXPECT_EQ((m * Vector4F{1, 1, 1, 1}), (Vector4F{10, 6, 9, 1}));
    // With w 0 the last column drops out, as for a direction: row 0 gives 1 + 2 + 3 = 6, without
    // the translation 4.
    EXPECT_EQ((m * Vector4F{1, 1, 1, 0}), (Vector4F{6, 1, 3, 0}));
    // A row vector takes the dot product with each column.
    EXPECT_EQ((Vector4F{1, 0, 2, 1} * m), (Vector4F{5, 2, 5, 17}));
    // The last column is left out here as well: row 0 gives 1·1 + 2·2 + 3·3 = 14, with no 4 added.
    EXPECT_EQ(KavoCommon::multiplyUpper3x3(m, Vector3F{1, 2, 3}), (Vector3F{14, 2, 5}));
}

// Checks the inverse in two ways: multiplied back on both sides it must give the identity, and
// where the inverse can be written down it must also match that. The cases include matrices with
// zeros on the diagonal, which need row exchanges, and projections, whose last row is not (0, 0,
// 0, 1).
TEST_F(ImmediateRendererMath, InverseUndoesEveryInvertibleMatrix)
{
    struct Case {
        const char* name;
        Matrix4F matrix;
        std::optional<Matrix4F> exact;   // when the inverse is known by hand
    };
    const Matrix4F swapXY = fromRows({0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // For the rotations the known inverse is the transpose. In the last case the nonzero elements
    // sit on the other diagonal, so the reciprocals come out in reverse order: the 5 from the
    // bottom row becomes 0.2 in the top one.
    const Case cases[] = {
        // A zero in the first pivot position: elimination without row exchanges divides by it.
        {"an exact 90 degree rotation about z", fromRows({0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         fromRows({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
        {"x and y swapped", swapXY, swapXY},
        {"rotate 90 about x", *KavoCommon::rotationMatrix(90, 1, 0, 0),
         KavoCommon::transpose(*KavoCommon::rotationMatrix(90, 1, 0, 0))},
        {"rotate 37 about (1, 2, 3)", *KavoCommon::rotationMatrix(37, 1, 2, 3),
         KavoCommon::transpose(*KavoCommon::rotationMatrix(37, 1, 2, 3))},
        {"scale", KavoCommon::scaleMatrix(2, 0.5f, -4), KavoCommon::scaleMatrix(0.5f, 2, -0.25f)},
        {"translate", KavoCommon::translationMatrix(1, -2, 3), KavoCommon::translationMatrix(-1, 2, -3)},
        {"translate × rotate × scale",
         KavoCommon::translationMatrix(0, 0, -5) * *KavoCommon::rotationMatrix(90, 0, 1, 0) *
             KavoCommon::scaleMatrix(2, 2, 2),
         std::nullopt},
        {"ortho", *KavoCommon::orthographicMatrix(0, 640, 480, 0, -1, 1), std::nullopt},
        {"frustum", *KavoCommon::frustumMatrix(-0.1f, 0.2f, -0.1f, 0.1f, 0.1f, 1000), std::nullopt},
        {"perspective", *KavoCommon::perspectiveMatrix(70, 16.0f / 9, 0.5f, 200), std::nullopt},
        {"every pivot needs an exchange", fromRows({0, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0, 0}),
         fromRows({0, 0, 0, 0.2f, 0, 0, 0.25f, 0, 0, 1.0f / 3, 0, 0, 0.5f, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Matrix4F> inverted = KavoCommon::inverse(c.matrix);
        ASSERT_TRUE(inverted);
        // The tolerance is looser than the default because large and small elements meet in these
        // products. The 640-wide ortho has an x scale of 2 / 640 = 0.003125 and its inverse one of
        // 320, so rounding in one factor is magnified by the other.
        EXPECT_TRUE(near(c.matrix * *inverted, Matrix4F::identity(), 1e-4f));
        EXPECT_TRUE(near(*inverted * c.matrix, Matrix4F::identity(), 1e-4f));
        // Cases with nullopt rest on the two products above alone.
        if (c.exact) {
            EXPECT_TRUE(near(*inverted, *c.exact));
        }
    }
}

// A matrix without a usable inverse must give an empty optional instead of a matrix of infinities
// or NaNs.
TEST_F(ImmediateRendererMath, InverseRefusesSingularMatrices)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        Matrix4F matrix;
    };
    // The dependent rows and columns are built from small integers, so the dependence is exact in
    // float: (1, 2, 3, 4) + (0, 1, 0, 1) = (1, 3, 3, 5). The last two need more than a comparison
    // with zero: NaN is not equal to 0, and the reciprocal of infinity is 0, which would give a
    // finite matrix that does not undo the original.
    const Case cases[] = {
        {"zero", Matrix4F()},
        {"a zero scale", KavoCommon::scaleMatrix(1, 0, 1)},
        {"two equal columns", fromRows({1, 1, 0, 0, 2, 2, 0, 0, 3, 3, 1, 0, 0, 0, 0, 1})},
        {"a row that is the sum of two others", fromRows({1, 2, 3, 4, 0, 1, 0, 1, 1, 3, 3, 5, 0, 0, 0, 1})},
        {"a projection onto a plane", fromRows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
        {"a NaN", fromRows({1, 0, 0, 0, 0, nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
        {"an infinity", fromRows({infinity, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(KavoCommon::inverse(c.matrix));
    }
}

// Arguments that would divide by zero or leave non-finite elements must give an empty optional, so
// that no such matrix reaches a caller.
TEST_F(ImmediateRendererMath, DegenerateTransformationsAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::function<std::optional<Matrix4F>()> make;
    };
    // Comparing the bounds is not enough for the thin ortho: left and right differ, but 2 / 1e-39
    // = 2e39 is beyond the largest float, about 3.4e38. With an infinite far distance, far / (far
    // - near) becomes infinity over infinity, a NaN. A zero axis has no direction to normalise.
    const Case cases[] = {
        {"ortho with left = right", [] { return KavoCommon::orthographicMatrix(1, 1, 0, 1, 0, 1); }},
        {"ortho with bottom = top", [] { return KavoCommon::orthographicMatrix(0, 1, 2, 2, 0, 1); }},
        {"ortho with near = far", [] { return KavoCommon::orthographicMatrix(0, 1, 0, 1, 3, 3); }},
        {"ortho too thin for floats", [] { return KavoCommon::orthographicMatrix(0, 1e-39f, 0, 1, 0, 1); }},
        {"ortho with a NaN", [&] { return KavoCommon::orthographicMatrix(0, nan, 0, 1, 0, 1); }},
        {"frustum with left = right", [] { return KavoCommon::frustumMatrix(1, 1, -1, 1, 1, 10); }},
        {"frustum with bottom = top", [] { return KavoCommon::frustumMatrix(-1, 1, 0, 0, 1, 10); }},
        {"frustum with near = far", [] { return KavoCommon::frustumMatrix(-1, 1, -1, 1, 10, 10); }},
        {"frustum with near 0", [] { return KavoCommon::frustumMatrix(-1, 1, -1, 1, 0, 10); }},
        {"frustum with an infinite far distance",
         [&] { return KavoCommon::frustumMatrix(-1, 1, -1, 1, 1, infinity); }},
        {"perspective with aspect 0", [] { return KavoCommon::perspectiveMatrix(60, 0, 1, 10); }},
        {"perspective with fovy 0", [] { return KavoCommon::perspectiveMatrix(0, 1, 1, 10); }},
        {"perspective with near 0", [] { return KavoCommon::perspectiveMatrix(60, 1, 0, 10); }},
        {"perspective with near = far", [] { return KavoCommon::perspectiveMatrix(60, 1, 2, 2); }},
        {"rotation about a zero axis", [] { return KavoCommon::rotationMatrix(30, 0, 0, 0); }},
        {"rotation about a NaN axis", [&] { return KavoCommon::rotationMatrix(30, nan, 0, 1); }},
        {"rotation by an infinite angle", [&] { return KavoCommon::rotationMatrix(infinity, 0, 0, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.make());
    }
}

// A plane is a row vector and moves by the inverse of the matrix that moves points, so that its
// value at a point stays the same. In the scale case, model x = 3 gives 3 - 1 = 2, and the eye
// point x = 6 gives 6 / 2 - 1 = 2. The result is not normalised: the scaled plane keeps the normal
// (0.5, 0, 0).
TEST_F(ImmediateRendererMath, PlanesGoToEyeSpaceThroughTheInverseModelView)
{
    struct Case {
        const char* name;
        Matrix4F modelView;
        Vector4F plane;
        Vector4F eyePlane;
    };
    const Case cases[] = {
        {"identity", Matrix4F::identity(), {1, 2, 3, 4}, {1, 2, 3, 4}},
        // Model x becomes eye y, so x >= 0 becomes y >= 0.
        {"an exact 90 degree rotation about z", fromRows({0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
         {1, 0, 0, 0}, {0, 1, 0, 0}},
        {"rotate 90 about z", *KavoCommon::rotationMatrix(90, 0, 0, 1), {1, 0, 0, 0}, {0, 1, 0, 0}},
        // Model z = eye z + 5, so z >= 0 becomes z + 5 >= 0.
        {"translate along -z", KavoCommon::translationMatrix(0, 0, -5), {0, 0, 1, 0}, {0, 0, 1, 5}},
        // Eye x = 2 model x: x - 1 >= 0 becomes x/2 - 1 >= 0.
        {"scale", KavoCommon::scaleMatrix(2, 1, 1), {1, 0, 0, -1}, {0.5f, 0, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Vector4F> eyePlane = KavoCommon::planeToEyeSpace(c.plane, c.modelView);
        ASSERT_TRUE(eyePlane);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR((*eyePlane)[i], c.eyePlane[i], 1e-6f) << "component " << i;
    }
    // A model-view that flattens x has no inverse, so there is no eye plane to give.
    EXPECT_FALSE(KavoCommon::planeToEyeSpace({1, 0, 0, 0}, KavoCommon::scaleMatrix(0, 1, 1)));
}

// Equality goes by float value, not by bytes, and the hash has to agree with it: 0 and -0 compare
// equal though their sign bits differ, so hashing the raw bytes would give equal vectors different
// hashes. A NaN is unequal even to itself.
TEST_F(ImmediateRendererMath, EqualityComparesFloats)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ((Vector4F{0, 1, 2, 3}), (Vector4F{-0.0f, 1, 2, 3}));
    EXPECT_EQ(KavoCommon::hashOf(Vector4F{0, 1, 2, 3}), KavoCommon::hashOf(Vector4F{-0.0f, 1, 2, 3}));
    EXPECT_NE((Vector3F{nan, 0, 0}), (Vector3F{nan, 0, 0}));
    EXPECT_NE(Matrix4F::identity(), KavoCommon::scaleMatrix(1, 1, 2));
}

// Guards against a hash that ignores where an element stands, such as a plain sum or xor. Each
// pair below holds the same values in different places. Distinct hashes are not a general promise,
// since collisions remain possible; these particular pairs must differ.
TEST_F(ImmediateRendererMath, HashesTellPermutationsApart)
{
    const Matrix4F m = fromRows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    Matrix4F columnsSwapped = m;
    // Each column keeps its content and just changes place, which catches a hash that is ordered
    // inside a column but combines the columns without order.
    std::swap(columnsSwapped.columns[0], columnsSwapped.columns[2]);
    const std::size_t hash = KavoCommon::hashOf(m);
    EXPECT_NE(hash, KavoCommon::hashOf(KavoCommon::transpose(m)));
    EXPECT_NE(hash, KavoCommon::hashOf(columnsSwapped));
    EXPECT_NE(KavoCommon::hashOf(*KavoCommon::rotationMatrix(90, 0, 0, 1)),
              KavoCommon::hashOf(*KavoCommon::rotationMatrix(-90, 0, 0, 1)));
    EXPECT_NE(KavoCommon::hashOf(Vector4F{1, 2, 3, 4}), KavoCommon::hashOf(Vector4F{4, 3, 2, 1}));
    EXPECT_NE(KavoCommon::hashOf(Vector3F{1, 2, 3}), KavoCommon::hashOf(Vector3F{2, 1, 3}));
    // Equal neighbours cancel under xor, so both of these would hash alike there.
    EXPECT_NE(KavoCommon::hashOf(Vector4F{1, 1, 0, 0}), KavoCommon::hashOf(Vector4F{0, 0, 1, 1}));
}

// --- Matrix stacks ----------------------------------------------------------------------------------

TEST_F(ImmediateRendererMath, EveryOperationNeedsASelectedStackWithATop)
{
    const Rows m = columnMajor(KavoCommon::scaleMatrix(2, 2, 2));
    // The arguments are valid ones, so the error can come from the state alone. The entries have
    // no names; the trace below counts them from 0, which makes operation 7 ortho and operation 12
    // scale.
    const std::function<kavo_error_code(ImmediateMatrixStacks&)> operations[] = {
        [](auto& s) { return s.identity(); },
        [](auto& s) { return s.pushMatrix(); },
        [](auto& s) { return s.popMatrix(); },
        [&](auto& s) { return s.loadMatrix(m.data()); },
        [&](auto& s) { return s.loadTransposeMatrix(m.data()); },
        [&](auto& s) { return s.multiplyMatrix(m.data()); },
        [&](auto& s) { return s.multiplyTransposeMatrix(m.data()); },
        [&](auto& s) { return s.ortho(dev(), 0, 1, 0, 1, 0, 1); },
        [&](auto& s) { return s.frustum(dev(), -1, 1, -1, 1, 1, 10); },
        [&](auto& s) { return s.perspective(dev(), 60, 1, 1, 10); },
        [](auto& s) { return s.rotate(90, 0, 0, 1); },
        [](auto& s) { return s.translate(1, 2, 3); },
        [](auto& s) { return s.scale(1, 2, 3); },
    };
    // Selecting a mode neither needs a reset nor puts a matrix on the stack.
    ImmediateMatrixStacks neverReset;
    neverReset.selectMode(ImmediateMatrixMode::modelView);
    for (std::size_t i = 0; i < std::size(operations); ++i) {
        SCOPED_TRACE("operation " + std::to_string(i));
        EXPECT_EQ(operations[i](stacks), KAVO_INVALID_STATE);       // nothing selected since the reset
        EXPECT_EQ(operations[i](neverReset), KAVO_INVALID_STATE);   // selected, but the stack is empty
    }
    // An empty stack answers with a null top, so a caller has to check it before dereferencing.
    EXPECT_EQ(neverReset.modelView().top(), nullptr);
    // After the refused operations above, the fixture's stacks still hold their single identity: a
    // refusal changes nothing.
    for (const auto* stack : {&stacks.projection(), &stacks.modelView(), &stacks.texture()}) {
        EXPECT_EQ(stack->depth(), 1u);
        EXPECT_EQ(*stack->top(), Matrix4F::identity());
    }

    // A selection does not survive the next reset.
    stacks.selectMode(ImmediateMatrixMode::texture);
    // Succeeds while the texture mode is selected, and moves the texture matrix off the identity
    // so that the checks after the reset can tell whether it was restored.
    EXPECT_EQ(stacks.translate(1, 0, 0), KAVO_SUCCESS);
    stacks.reset();
    EXPECT_EQ(stacks.translate(1, 0, 0), KAVO_INVALID_STATE);
    EXPECT_EQ(*stacks.texture().top(), Matrix4F::identity());
}

// A stack that has been reset never drops below one matrix: the pop that would empty it is
// refused, which keeps top() usable after any number of pops.
TEST_F(ImmediateRendererMath, PushAndPopKeepTheLastMatrix)
{
    stacks.selectMode(ImmediateMatrixMode::modelView);
    EXPECT_EQ(stacks.popMatrix(), KAVO_INVALID_STATE);   // one matrix: nothing to pop
    EXPECT_EQ(stacks.modelView().depth(), 1u);

    ASSERT_EQ(stacks.translate(1, 2, 3), KAVO_SUCCESS);
    ASSERT_EQ(stacks.pushMatrix(), KAVO_SUCCESS);
    EXPECT_EQ(stacks.modelView().depth(), 2u);
    EXPECT_EQ(*stacks.modelView().top(), KavoCommon::translationMatrix(1, 2, 3));   // a copy of the top
    // Changes the pushed copy alone; the pop that follows brings back the translation without the
    // scale.
    ASSERT_EQ(stacks.scale(2, 2, 2), KAVO_SUCCESS);
    ASSERT_EQ(stacks.popMatrix(), KAVO_SUCCESS);
    EXPECT_EQ(*stacks.modelView().top(), KavoCommon::translationMatrix(1, 2, 3));
    // Back at depth 1 after a matched push and pop, so the limit applies again.
    EXPECT_EQ(stacks.popMatrix(), KAVO_INVALID_STATE);
    // The other stacks were never touched.
    EXPECT_EQ(*stacks.projection().top(), Matrix4F::identity());
    EXPECT_EQ(*stacks.texture().top(), Matrix4F::identity());
}

TEST_F(ImmediateRendererMath, OperationsPostMultiplyTheTop)
{
    // Deliberately not symmetric, so that loading it and loading its transpose give different
    // results.
    const Matrix4F a = fromRows({1, 2, 0, 0, 0, 1, 0, 3, 4, 0, 1, 0, 0, 0, 0, 1});
    const Rows aElements = columnMajor(a);
    stacks.selectMode(ImmediateMatrixMode::projection);
    ASSERT_EQ(stacks.loadMatrix(aElements.data()), KAVO_SUCCESS);
    EXPECT_EQ(*stacks.projection().top(), a);
    // A load replaces the top instead of multiplying it: nothing of the matrix loaded before
    // remains. The same array is now read row by row, so its entry 1 becomes element (0, 1).
    ASSERT_EQ(stacks.loadTransposeMatrix(aElements.data()), KAVO_SUCCESS);
    EXPECT_EQ(*stacks.projection().top(), KavoCommon::transpose(a));
    ASSERT_EQ(stacks.identity(), KAVO_SUCCESS);
    EXPECT_EQ(*stacks.projection().top(), Matrix4F::identity());

    // top = top × M: the translation, multiplied first, acts last on a vertex.
    ASSERT_EQ(stacks.translate(1, 0, 0), KAVO_SUCCESS);
    ASSERT_EQ(stacks.scale(2, 3, 4), KAVO_SUCCESS);
    ASSERT_EQ(stacks.multiplyMatrix(aElements.data()), KAVO_SUCCESS);
    ASSERT_EQ(stacks.multiplyTransposeMatrix(aElements.data()), KAVO_SUCCESS);
    ASSERT_EQ(stacks.rotate(90, 0, 0, 1), KAVO_SUCCESS);
    // Written in the order of the calls from left to right. Since matrix products do not commute,
    // an operation that multiplied from the left would not match this.
    const Matrix4F expected = KavoCommon::translationMatrix(1, 0, 0) * KavoCommon::scaleMatrix(2, 3, 4) * a *
                              KavoCommon::transpose(a) * *KavoCommon::rotationMatrix(90, 0, 0, 1);
    EXPECT_TRUE(near(*stacks.projection().top(), expected));

    // A mode is selected and the stack has a top, so the null pointer is what gets reported here,
    // not the state.
    EXPECT_EQ(stacks.loadMatrix(nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(stacks.multiplyTransposeMatrix(nullptr), KAVO_NULL_ARGUMENT);
}

// The stacks negate row 1 of a projection when the device's two answers differ, and leave it alone
// when they agree. The test covers ortho, frustum and perspective for each pair of answers.
TEST_F(ImmediateRendererMath, ProjectionsFollowTheWindowOrigin)
{
    struct Case {
        kavo_bool bottomLeftTextureCoordinates;
        kavo_bool topLeftNdcOrigin;
        bool flipped;
    };
    // The answers are compared as numbers, not as truth values: 2 and 1 are both nonzero, yet they
    // differ and so the projection is flipped.
    const Case cases[] = {{0, 0, false}, {1, 1, false}, {1, 0, true}, {0, 1, true}, {2, 1, true}};
    // This ortho has an offset in row 1, so a flip has to turn (0, 1, 0, -1) into (0, -1, 0, 1);
    // negating the scale alone would not match.
    const Matrix4F ortho = *KavoCommon::orthographicMatrix(0, 2, 0, 2, 0, 1);
    const Matrix4F frustum = *KavoCommon::frustumMatrix(-1, 2, -1, 1, 1, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bottomLeftTextureCoordinates) + " " + std::to_string(c.topLeftNdcOrigin));
        auto answering = kavo::newObject<origin_device>(&log, c.bottomLeftTextureCoordinates, c.topLeftNdcOrigin);
        // Cleared after the device is made, so that the counts at the end of the loop cover this
        // case's three projections and nothing earlier.
        log.clear();
        stacks.reset();
        stacks.selectMode(ImmediateMatrixMode::projection);
        ASSERT_EQ(stacks.ortho(*answering.get(), 0, 2, 0, 2, 0, 1), KAVO_SUCCESS);
        EXPECT_EQ(*stacks.projection().top(), c.flipped ? KavoCommon::flipY(ortho) : ortho);
        // Needed between projections because each one multiplies the top; without it the frustum
        // would be compared with ortho × frustum.
        ASSERT_EQ(stacks.identity(), KAVO_SUCCESS);
        ASSERT_EQ(stacks.frustum(*answering.get(), -1, 2, -1, 1, 1, 10), KAVO_SUCCESS);
        EXPECT_EQ(*stacks.projection().top(), c.flipped ? KavoCommon::flipY(frustum) : frustum);
        ASSERT_EQ(stacks.identity(), KAVO_SUCCESS);
        ASSERT_EQ(stacks.perspective(*answering.get(), 90, 1, 1, 100), KAVO_SUCCESS);
        // A field of view of 90 degrees at near 1 has a half-height of tan 45° = 1, hence these
        // bounds. The comparison below allows a tolerance because the tangent is computed and may
        // not be exactly 1.
        const Matrix4F perspective = *KavoCommon::frustumMatrix(-1, 1, -1, 1, 1, 100);
        EXPECT_TRUE(near(*stacks.projection().top(), c.flipped ? KavoCommon::flipY(perspective) : perspective));
        // Asked on every call.
        EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "hasTopLeftNdcOrigin()"), 3);
        // Both questions are asked once for each of the three projections, also when the first
        // answer might seem enough.
        EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "hasBottomLeftTextureCoordinates()"), 3);
    }
}

// A refused transformation must report KAVO_INVALID_ARGUMENT and leave the stack as it was, so
// that a caller can carry on with the matrix it had.
TEST_F(ImmediateRendererMath, DegenerateTransformationsLeaveTheTop)
{
    stacks.selectMode(ImmediateMatrixMode::modelView);
    // A top other than the identity makes a wrongly reset matrix visible too, not just a wrongly
    // multiplied one.
    ASSERT_EQ(stacks.translate(1, 2, 3), KAVO_SUCCESS);
    const Matrix4F before = *stacks.modelView().top();
    // The projections here have equal left and right, near 0 and aspect 0 in turn; each is refused
    // from its arguments, before the device is asked about its origin.
    EXPECT_EQ(stacks.ortho(dev(), 0, 0, 0, 1, 0, 1), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(stacks.frustum(dev(), -1, 1, -1, 1, 0, 10), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(stacks.perspective(dev(), 60, 0, 1, 10), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(stacks.rotate(45, 0, 0, 0), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(*stacks.modelView().top(), before);
    // A degenerate projection needs no device answer.
    EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "hasTopLeftNdcOrigin()"), 0);
}

} // namespace
