#pragma once

#include <array>
#include <cstddef>
#include <utility>

/** One channel of an engine object lent to a sample loop.

    An object that runs per channel (a delay line, a filter) keeps what one channel's steps read
    and change in a small value, its `Steps`: the channel's positions or states, the constants
    the steps read (a row of samples, a size, a coefficient), and the steps themselves as member
    functions. The object's own per-channel calls make that value with `stepsOf (channel)`, run
    one step on it and `keep` what changed. A Cursor makes the value once and holds it for a
    whole loop, in locals (so in registers), and keeps what changed only when it goes out of
    scope. While a cursor lives, nothing else may touch its channel of the object. */
template <typename Object>
class Cursor : public Object::Steps
{
public:
    Cursor (Object& objectToUse, int channelToUse) noexcept
        : Object::Steps (objectToUse.stepsOf (channelToUse)), object (objectToUse), channel (channelToUse)
    {
    }

    Cursor (const Cursor&) = delete;
    Cursor& operator= (const Cursor&) = delete;

    ~Cursor() { object.keep (channel, *this); }

private:
    Object& object;
    int channel;
};

namespace detail
{
    template <size_t First, typename Object, size_t N, size_t... I>
    std::array<Cursor<Object>, sizeof... (I)> channelCursors (std::array<Object, N>& objects, int channel,
                                                             std::index_sequence<I...>)
    {
        return { { Cursor<Object> (objects[First + I], channel)... } };
    }
}

/** The cursors of one channel of the lines or filters of an array, for a sample loop: Count
    of them from First on, or all from First on when Count is 0. */
template <size_t First = 0, size_t Count = 0, typename Object, size_t N>
auto channelCursors (std::array<Object, N>& objects, int channel)
{
    static_assert (First + Count <= N && First < N, "cursors beyond the array");
    constexpr size_t count = Count == 0 ? N - First : Count;
    return detail::channelCursors<First> (objects, channel, std::make_index_sequence<count>());
}
