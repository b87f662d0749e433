/*
 * Keeps the transforms of the immediate renderer by editing the last matrix of one of three
 * vectors. An operation asks selected() for the stack that the current mode names, has that stack
 * load, multiply, push or pop, and returns its code unchanged. The mode is the state all
 * operations share: reset() must run first and a mode must be selected after it, or the operations
 * are refused.
 */
#include "immediate_renderer_matrix_stacks.hpp"

#include <new>

namespace KavoCommon {

// clear() keeps the vector's storage, so a later reset pushes its identity without allocating.
void MatrixStack::reset()
{
    matrices_.clear();
    matrices_.push_back(Matrix4F::identity());
}

kavo_error_code MatrixStack::load(const Matrix4F& matrix) noexcept
{
    if (matrices_.empty())
        return KAVO_INVALID_STATE;
    matrices_.back() = matrix;
    return KAVO_SUCCESS;
}

kavo_error_code MatrixStack::multiply(const Matrix4F& matrix) noexcept
{
    if (matrices_.empty())
        return KAVO_INVALID_STATE;
    // With translate(5, 0, 0) followed by scale(2, 2, 2) the top is T × S: a vertex at x = 1 is
    // first doubled to 2 and then moved to 7.
    matrices_.back() = matrices_.back() * matrix;
    return KAVO_SUCCESS;
}

kavo_error_code MatrixStack::push() noexcept
{
    if (matrices_.empty())
        return KAVO_INVALID_STATE;
    // The method is noexcept, so a bad_alloc escaping from here would end the program; push_back
    // leaves the vector as it was when it throws one.
    try {
        const Matrix4F top = matrices_.back();   // push_back may move the storage it lives in
        matrices_.push_back(top);
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    }
    return KAVO_SUCCESS;
}

kavo_error_code MatrixStack::pop() noexcept
{
    // At depth 2 the pop leaves one matrix; at depth 1 it is refused, because load, multiply and
    // push all need a top to work on.
    if (matrices_.size() < 2)
        return KAVO_INVALID_STATE;
    matrices_.pop_back();
    return KAVO_SUCCESS;
}

void ImmediateMatrixStacks::reset()
{
    // Cleared before the stacks: should one of their resets throw, no stack is selected and the
    // operations are refused.
    mode_ = ImmediateMatrixMode::none;
    projection_.reset();
    modelView_.reset();
    texture_.reset();
}

MatrixStack* ImmediateMatrixStacks::selected() noexcept
{
    MatrixStack* stack = nullptr;
    switch (mode_) {
    case ImmediateMatrixMode::projection:
        stack = &projection_;
        break;
    case ImmediateMatrixMode::modelView:
        stack = &modelView_;
        break;
    case ImmediateMatrixMode::texture:
        stack = &texture_;
        break;
    case ImmediateMatrixMode::none:
        break;
    }
    // The top check covers the time before the first reset, when a mode may already be selected
    // but its stack holds nothing.
    return stack && stack->top() ? stack : nullptr;
}

kavo_error_code ImmediateMatrixStacks::identity() noexcept
{
    MatrixStack* stack = selected();
    return stack ? stack->load(Matrix4F::identity()) : KAVO_INVALID_STATE;
}

kavo_error_code ImmediateMatrixStacks::pushMatrix() noexcept
{
    MatrixStack* stack = selected();
    return stack ? stack->push() : KAVO_INVALID_STATE;
}

kavo_error_code ImmediateMatrixStacks::popMatrix() noexcept
{
    MatrixStack* stack = selected();
    return stack ? stack->pop() : KAVO_INVALID_STATE;
}

kavo_error_code ImmediateMatrixStacks::loadMatrix(const float* matrix) noexcept
{
    // Tested before the selection, so a null matrix gives KAVO_NULL_ARGUMENT even with no stack
    // selected.
    if (!matrix)
        return KAVO_NULL_ARGUMENT;
    MatrixStack* stack = selected();
    return stack ? stack->load(Matrix4F::fromColumnMajor(matrix)) : KAVO_INVALID_STATE;
}

kavo_error_code ImmediateMatrixStacks::loadTransposeMatrix(const float* matrix) noexcept
{
    if (!matrix)
        return KAVO_NULL_ARGUMENT;
    MatrixStack* stack = selected();
    // The caller's floats are read as columns and then transposed, which amounts to reading them
    // row after row: matrix[3], the end of the first row, ends up as the x of the last column.
    return stack ? stack->load(transpose(Matrix4F::fromColumnMajor(matrix))) : KAVO_INVALID_STATE;
}

kavo_error_code ImmediateMatrixStacks::multiplyMatrix(const float* matrix) noexcept
{
    if (!matrix)
        return KAVO_NULL_ARGUMENT;
    MatrixStack* stack = selected();
    return stack ? stack->multiply(Matrix4F::fromColumnMajor(matrix)) : KAVO_INVALID_STATE;
}

kavo_error_code ImmediateMatrixStacks::multiplyTransposeMatrix(const float* matrix) noexcept
{
    if (!matrix)
        return KAVO_NULL_ARGUMENT;
    MatrixStack* stack = selected();
    return stack ? stack->multiply(transpose(Matrix4F::fromColumnMajor(matrix))) : KAVO_INVALID_STATE;
}

kavo_error_code ImmediateMatrixStacks::multiplyProjection(kavo::device& device,
                                                          const std::optional<Matrix4F>& projection)
{
    // The stack is the selected one, whatever its kind, and a missing stack outranks an empty
    // projection in the answer. The device is asked only once both checks have passed.
    MatrixStack* stack = selected();
    if (!stack)
        return KAVO_INVALID_STATE;
    if (!projection)
        return KAVO_INVALID_ARGUMENT;
    return stack->multiply(correctForWindowOrigin(device, *projection));
}

kavo_error_code ImmediateMatrixStacks::ortho(kavo::device& device, float left, float right, float bottom, float top,
                                             float nearDistance, float farDistance)
{
    return multiplyProjection(device, orthographicMatrix(left, right, bottom, top, nearDistance, farDistance));
}

kavo_error_code ImmediateMatrixStacks::frustum(kavo::device& device, float left, float right, float bottom,
                                               float top, float nearDistance, float farDistance)
{
    return multiplyProjection(device, frustumMatrix(left, right, bottom, top, nearDistance, farDistance));
}

kavo_error_code ImmediateMatrixStacks::perspective(kavo::device& device, float fovyDegrees, float aspect,
                                                   float nearDistance, float farDistance)
{
    return multiplyProjection(device, perspectiveMatrix(fovyDegrees, aspect, nearDistance, farDistance));
}

kavo_error_code ImmediateMatrixStacks::rotate(float angleDegrees, float x, float y, float z) noexcept
{
    MatrixStack* stack = selected();
    if (!stack)
        return KAVO_INVALID_STATE;
    const std::optional<Matrix4F> rotation = rotationMatrix(angleDegrees, x, y, z);
    return rotation ? stack->multiply(*rotation) : KAVO_INVALID_ARGUMENT;
}

kavo_error_code ImmediateMatrixStacks::translate(float x, float y, float z) noexcept
{
    MatrixStack* stack = selected();
    return stack ? stack->multiply(translationMatrix(x, y, z)) : KAVO_INVALID_STATE;
}

kavo_error_code ImmediateMatrixStacks::scale(float x, float y, float z) noexcept
{
    MatrixStack* stack = selected();
    return stack ? stack->multiply(scaleMatrix(x, y, z)) : KAVO_INVALID_STATE;
}

} // namespace KavoCommon
