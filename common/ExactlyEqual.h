#pragma once

namespace quill
{

/** a == b for floating-point values, where exact equality is what is meant (a value
    copied or mapped back unchanged, a flag stored as 0 or 1, a sample compared bit
    for bit); says so to the compiler's float-equality warning. Plain C++. */
template <typename Type>
constexpr bool exactlyEqual (Type a, Type b) noexcept
{
#if defined(__GNUC__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wfloat-equal"
#endif
    return a == b;
#if defined(__GNUC__)
 #pragma GCC diagnostic pop
#endif
}

} // namespace quill
