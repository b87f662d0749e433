// The immediate renderer's three matrix stacks (projection, model-view, texture) and the operations
// that select one and change its top, in the manner of a fixed-function pipeline. Every transforming
// operation post-multiplies: top = top × M, so M acts first on the vertices.
#pragma once

#include "immediate_renderer_math.hpp"

#include <cstddef>
#include <vector>

namespace KavoCommon {

// One stack; its last matrix is the top. Empty until the first reset.
class MatrixStack {
public:
    // Leaves exactly one identity matrix. May throw std::bad_alloc the first time.
    void reset();

    // Null while the stack is empty.
    const Matrix4F* top() const noexcept { return matrices_.empty() ? nullptr : &matrices_.back(); }
    std::size_t depth() const noexcept { return matrices_.size(); }

    // Each answers KAVO_INVALID_STATE on an empty stack and changes nothing.
    kavo_error_code load(const Matrix4F& matrix) noexcept;
    kavo_error_code multiply(const Matrix4F& matrix) noexcept;   // top = top × matrix
    // Pushes a copy of the top; KAVO_ALLOCATION_FAILED when there is no memory for it.
    kavo_error_code push() noexcept;
    // Removes the top; KAVO_INVALID_STATE when that would leave the stack without one.
    kavo_error_code pop() noexcept;

private:
    std::vector<Matrix4F> matrices_;
};

enum class ImmediateMatrixMode { none, projection, modelView, texture };

// The three stacks and the current selection, with the sixteen matrix operations of the immediate
// renderer; the renderer forwards them as they are. Every operation but the mode selection answers
// KAVO_INVALID_STATE while no stack is selected or the selected one is still empty (before the first
// reset), KAVO_NULL_ARGUMENT for a null matrix and KAVO_INVALID_ARGUMENT for a degenerate projection or
// a rotation about a zero axis; a refused operation changes nothing. Not synchronised.
class ImmediateMatrixStacks {
public:
    // What beginning immediate rendering does: no stack selected, each stack one identity matrix.
    void reset();

    void selectMode(ImmediateMatrixMode mode) noexcept { mode_ = mode; }
    ImmediateMatrixMode mode() const noexcept { return mode_; }

    const MatrixStack& projection() const noexcept { return projection_; }
    const MatrixStack& modelView() const noexcept { return modelView_; }
    const MatrixStack& texture() const noexcept { return texture_; }

    kavo_error_code identity() noexcept;
    kavo_error_code pushMatrix() noexcept;
    kavo_error_code popMatrix() noexcept;
    // The matrix arguments are sixteen floats, column after column.
    kavo_error_code loadMatrix(const float* matrix) noexcept;
    kavo_error_code loadTransposeMatrix(const float* matrix) noexcept;
    kavo_error_code multiplyMatrix(const float* matrix) noexcept;
    kavo_error_code multiplyTransposeMatrix(const float* matrix) noexcept;
    // The projections ask the device for its window origin and flip their y axis to match it
    // (correctForWindowOrigin) before multiplying.
    kavo_error_code ortho(kavo::device& device, float left, float right, float bottom, float top, float nearDistance,
                          float farDistance);
    kavo_error_code frustum(kavo::device& device, float left, float right, float bottom, float top,
                            float nearDistance, float farDistance);
    kavo_error_code perspective(kavo::device& device, float fovyDegrees, float aspect, float nearDistance,
                                float farDistance);
    kavo_error_code rotate(float angleDegrees, float x, float y, float z) noexcept;
    kavo_error_code translate(float x, float y, float z) noexcept;
    kavo_error_code scale(float x, float y, float z) noexcept;

private:
    // The selected stack when it has a top, else null.
    MatrixStack* selected() noexcept;
    kavo_error_code multiplyProjection(kavo::device& device, const std::optional<Matrix4F>& projection);

    MatrixStack projection_;
    MatrixStack modelView_;
    MatrixStack texture_;
    ImmediateMatrixMode mode_ = ImmediateMatrixMode::none;
};

} // namespace KavoCommon
