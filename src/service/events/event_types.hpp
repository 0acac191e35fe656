/*
 * Each data record carries its event identity as static constants beside its payload fields, and
 * event<T> wraps one record with a message, turning those constants back into typed enums.
 * base_event lets a holder keep events of any data type behind one pointer, telling them apart
 * through data_type() and rendering them through to_json(). The meta specialization at the end
 * tells the serializer to write name, category and level taken from the type, then the record and
 * the message.
 */
#pragma once
// Service events: a data record with a name, a category and a level, plus a message text, written by
// the JSON serializer as one compact object {"name","category","level","data","message"}, enums by
// name (a value without a name as its number). Events are plain values: copied when published,
// delivered on the main-loop thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <typeindex>
#include <tuple>
#include <utility>

#include "core/json_serializer.hpp"

namespace corvane::service::events {

enum class event_category : std::int32_t { system = 0, input = 1, session = 2, device = 3, module = 4, feature = 5 };

enum class event_level : std::int32_t { info = 0, notice = 1, warning = 2, error = 3, critical = 4, panic = 5 };

enum class device_family : std::int32_t { none = 0, vantor = 1, zelvo_grip = 2 };

struct device_connected_event_data {
    static constexpr std::string_view name = "device-connected";
    // Stored as an int32 and cast back to event_category by event<T>; both use std::int32_t as the
    // underlying type, so the value comes back unchanged.
    static constexpr std::int32_t category = static_cast<std::int32_t>(event_category::device);
    static constexpr std::int32_t level = static_cast<std::int32_t>(event_level::notice);

    // Defaults to none, so a record built without a family is written with that name.
    events::device_family device_family = events::device_family::none;
    std::string device_id;
};

struct device_disconnected_event_data {
    static constexpr std::string_view name = "device-disconnected";
    static constexpr std::int32_t category = static_cast<std::int32_t>(event_category::device);
    static constexpr std::int32_t level = static_cast<std::int32_t>(event_level::notice);

    events::device_family device_family = events::device_family::none;
    std::string device_id;
};

struct invalid_io_channel_event_data {
    static constexpr std::string_view name = "invalid-io-channel";
    static constexpr std::int32_t category = static_cast<std::int32_t>(event_category::input);
    static constexpr std::int32_t level = static_cast<std::int32_t>(event_level::warning);

    std::string received_data;
};

struct command_deprecated_event_data {
    static constexpr std::string_view name = "command-deprecated";
    static constexpr std::int32_t category = static_cast<std::int32_t>(event_category::input);
    static constexpr std::int32_t level = static_cast<std::int32_t>(event_level::warning);

    std::string command;
};

class base_event {
public:
    virtual ~base_event() = default;
    virtual std::type_index data_type() const = 0;
    virtual std::string to_json() const = 0;
};

template <typename T>
class event : public base_event {
public:
    // T must supply static name, category and level; a record lacking one fails to compile when
    // event<T> is instantiated.
    static constexpr std::string_view name = T::name;
    static constexpr event_category category = static_cast<event_category>(T::category);
    static constexpr event_level level = static_cast<event_level>(T::level);

    // Copies the record and leaves message empty.
    explicit event(const T& d) : data(d) {}
    // Both arguments are taken by value and moved in; data is still initialized before message,
    // following declaration order.
    event(std::string msg, T d) : data(std::move(d)), message(std::move(msg)) {}
    event(const event&) = default;
    event(event&&) noexcept = default;
    event& operator=(const event&) = default;
    event& operator=(event&&) noexcept = default;

    // Reports the record type T, not event<T>, so holders match on the data struct.
    std::type_index data_type() const override { return typeid(T); }

    // Compact JSON; "{}" (after the serializer's error line) should writing fail.
    std::string to_json() const override {
        std::string out;
        serialization::serializer<0>::serialize(*this, out);
        return out;
    }

    T data;
    std::string message;
};

}  // namespace corvane::service::events

CORVANE_JSON_ENUM(corvane::service::events::event_category, system, input, session, device, module, feature);
CORVANE_JSON_ENUM(corvane::service::events::event_level, info, notice, warning, error, critical, panic);
CORVANE_JSON_ENUM(corvane::service::events::device_family, none, vantor, zelvo_grip);
// Only instance fields are listed, so the static name, category and level of a record never appear
// inside its "data" object.
CORVANE_JSON_RECORD(corvane::service::events::device_connected_event_data, device_family, device_id);
CORVANE_JSON_RECORD(corvane::service::events::device_disconnected_event_data, device_family, device_id);
CORVANE_JSON_RECORD(corvane::service::events::invalid_io_channel_event_data, received_data);
CORVANE_JSON_RECORD(corvane::service::events::command_deprecated_event_data, command);

template <class T>
struct corvane::serialization::json::meta<corvane::service::events::event<T>> {
    using event_type = corvane::service::events::event<T>;
    // These accessors ignore the object and return the per-type constants, which lets them serve
    // as computed fields.
    static std::string_view name_of(const event_type&) { return event_type::name; }
    static corvane::service::events::event_category category_of(const event_type&) { return event_type::category; }
    static corvane::service::events::event_level level_of(const event_type&) { return event_type::level; }

    // Tuple order is the key order of the written object.
    static constexpr auto fields = std::tuple{computed("name", &name_of), computed("category", &category_of),
                                              computed("level", &level_of), member("data", &event_type::data),
                                              member("message", &event_type::message)};
};
