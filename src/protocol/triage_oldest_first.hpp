#pragma once
// triage_oldest_first<messages...>: which outgoing message a strict request/response client
// sends next. Each registered type is pending at most once (repeated requests coalesce and keep
// the time of the first); next() hands out the pending type requested longest ago, ties going
// to the type listed first (the template argument order is the walk order). Holds no payloads.
// Not synchronised: the owner serialises every call (the clients hold their write mutex).
// An unregistered type is logged as a warning and ignored.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/log.hpp"
#include "core/type_name.hpp"

namespace corvane::protocol {

namespace detail {

template <typename wanted_t, typename... types_t>
constexpr std::size_t index_of_type() {
    std::size_t index = 0;
    const bool found = ((std::is_same_v<wanted_t, types_t> ? true : (++index, false)) || ...);
    return found ? index : sizeof...(types_t);
}

template <typename... types_t>
constexpr bool all_distinct() {
    const std::size_t indexes[] = {index_of_type<types_t, types_t...>()...};
    for (std::size_t i = 0; i < sizeof...(types_t); ++i) {
        if (indexes[i] != i) {
            return false;
        }
    }
    return true;
}

}  // namespace detail

template <typename clock_t, typename... messages_t>
class basic_triage_oldest_first {
public:
    static_assert(sizeof...(messages_t) > 0, "a triage needs message types");
    static_assert(detail::all_distinct<messages_t...>(), "each message type is registered once");

    using time_point = typename clock_t::time_point;
    static constexpr std::size_t COUNT = sizeof...(messages_t);

    basic_triage_oldest_first() : _codes{messages_t::code_vector()...} {
        _pending.fill(false);
        _requested_at.fill(time_point{});
    }

    // Marks message_t pending unless it is pending already.
    template <typename message_t>
    void request_send() {
        constexpr std::size_t index = index_of<message_t>();
        if constexpr (index == COUNT) {
            LOG_WARNING("request send for unregistered message_t({}): skipping...", cached_type_name<message_t>());
        } else {
            if (_pending[index]) {
                return;
            }
            _pending[index] = true;
            _requested_at[index] = clock_t::now();
        }
    }

    // The same, selecting the type by a message object (only its type matters).
    template <typename message_t>
    void request_send(const message_t& /*message*/) {
        request_send<message_t>();
    }

    // The oldest pending type: its code bytes into codes, and it becomes idle. False (codes
    // emptied) when nothing is pending.
    bool next(std::vector<std::uint8_t>& codes) {
        std::size_t candidate = COUNT;
        for (std::size_t i = 0; i < COUNT; ++i) {
            if (_pending[i] && (candidate == COUNT || _requested_at[i] < _requested_at[candidate])) {
                candidate = i;
            }
        }
        if (candidate == COUNT) {
            codes.clear();
            return false;
        }
        codes = _codes[candidate];
        _pending[candidate] = false;
        _requested_at[candidate] = time_point{};
        return true;
    }

    template <typename message_t>
    bool is_pending() const {
        constexpr std::size_t index = index_of<message_t>();
        if constexpr (index == COUNT) {
            return false;
        } else {
            return _pending[index];
        }
    }

    template <typename message_t>
    time_point requested_at() const {
        constexpr std::size_t index = index_of<message_t>();
        if constexpr (index == COUNT) {
            return time_point{};
        } else {
            return _requested_at[index];
        }
    }

    template <typename message_t>
    static constexpr bool is_registered() {
        return index_of<message_t>() != COUNT;
    }

private:
    template <typename message_t>
    static constexpr std::size_t index_of() {
        return detail::index_of_type<message_t, messages_t...>();
    }

    std::array<bool, COUNT> _pending;
    std::array<std::vector<std::uint8_t>, COUNT> _codes;
    std::array<time_point, COUNT> _requested_at;
};

// Steady-clock triage; template argument order is the walk order that decides ties.
template <typename... messages_t>
using triage_oldest_first = basic_triage_oldest_first<std::chrono::steady_clock, messages_t...>;

}  // namespace corvane::protocol
