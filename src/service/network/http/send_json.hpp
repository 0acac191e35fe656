#pragma once
// send_json: the one reply path of the HTTP API. Writes a reply record as compact JSON into the
// response with the content type application/json and returns the response's status, which no
// route changes from 200. A record the writer refuses is answered with a fixed text naming the
// writer's error (not JSON; none of the API's records can fail). Any thread.

#include <cstddef>
#include <string>

#include "core/json/codec.hpp"
#include "service/network/http_service.hpp"

namespace corvane::service {

inline constexpr const char* JSON_CONTENT_TYPE = "application/json";

// "Unexpected JSON writing error. (<error name>)"
std::string json_writing_error_text(serialization::json::error_code code);

template <class T>
int send_json(network::http_response& response, const T& record) {
    // Room for the last reply of this record type on this thread and a margin, so a report
    // of about the same length is written without growing the text on the way.
    static thread_local std::size_t last_size = 0;
    std::string text;
    text.reserve(last_size + last_size / 8);
    const auto code = serialization::json::write<serialization::json::layout::compact>(record, text);
    if (code != serialization::json::error_code::none) {
        text = json_writing_error_text(code);
    }
    last_size = text.size();
    response.content_type = JSON_CONTENT_TYPE;
    response.body = std::move(text);
    return response.status;
}

}  // namespace corvane::service
