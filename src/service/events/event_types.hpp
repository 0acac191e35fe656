#pragma once
// Service events: a data record with a name, a category and a level, plus a message text, written as
// one compact JSON object {"name","category","level","data","message"}. Events are plain values:
// copied when published, delivered on the main-loop thread. Writing cannot fail.

#include <cstdint>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

namespace corvane::service::events {

enum class event_category : std::int32_t { system = 0, input = 1, session = 2, device = 3, module = 4, feature = 5 };

enum class event_level : std::int32_t { info = 0, notice = 1, warning = 2, error = 3, critical = 4, panic = 5 };

enum class device_family : std::int32_t { none = 0, vantor = 1, zelvo_grip = 2 };

// JSON names; an empty view for a value outside the table (written then as its number).
std::string_view to_name(event_category value);
std::string_view to_name(event_level value);
std::string_view to_name(device_family value);

namespace json {
// Appends text as a JSON string, quotes included.
void append_string(std::string& out, std::string_view text);
// Appends the name of an enumeration value as a JSON string, or its number when it has no name.
void append_enum(std::string& out, std::string_view name, std::int32_t value);
}  // namespace json

struct device_connected_event_data {
    static constexpr std::string_view name = "device-connected";
    static constexpr std::int32_t category = static_cast<std::int32_t>(event_category::device);
    static constexpr std::int32_t level = static_cast<std::int32_t>(event_level::notice);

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

// The "data" object of each kind, keys in member order.
void write_json(std::string& out, const device_connected_event_data& data);
void write_json(std::string& out, const device_disconnected_event_data& data);
void write_json(std::string& out, const invalid_io_channel_event_data& data);
void write_json(std::string& out, const command_deprecated_event_data& data);

class base_event {
public:
    virtual ~base_event() = default;
    virtual std::type_index data_type() const = 0;
    virtual std::string to_json() const = 0;
};

template <typename T>
class event : public base_event {
public:
    static constexpr std::string_view name = T::name;
    static constexpr event_category category = static_cast<event_category>(T::category);
    static constexpr event_level level = static_cast<event_level>(T::level);

    explicit event(const T& d) : data(d) {}
    event(std::string msg, T d) : data(std::move(d)), message(std::move(msg)) {}
    event(const event&) = default;
    event(event&&) noexcept = default;
    event& operator=(const event&) = default;
    event& operator=(event&&) noexcept = default;

    std::type_index data_type() const override { return typeid(T); }

    std::string to_json() const override {
        std::string out;
        out.reserve(96 + message.size());
        out += "{\"name\":";
        json::append_string(out, name);
        out += ",\"category\":";
        json::append_enum(out, to_name(category), T::category);
        out += ",\"level\":";
        json::append_enum(out, to_name(level), T::level);
        out += ",\"data\":";
        write_json(out, data);
        out += ",\"message\":";
        json::append_string(out, message);
        out += '}';
        return out;
    }

    T data;
    std::string message;
};

}  // namespace corvane::service::events
