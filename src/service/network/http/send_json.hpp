#pragma once
// send_json: the one reply path of the HTTP API. Writes a reply record as compact JSON into the
// response with the content type application/json and returns the response's status, which no
// route changes from 200. A record the writer refuses is answered with a fixed text naming the
// writer's error (not JSON; none of the API's records can fail). Any thread.

#include <string>

#include "core/json/codec.hpp"
#include "service/network/http_service.hpp"

namespace corvane::service {

inline constexpr const char* JSON_CONTENT_TYPE = "application/json";

// "Unexpected JSON writing error. (<error name>)"
std::string json_writing_error_text(serialization::json::error_code code);

template <class T>
int send_json(network::http_response& response, const T& record) {
    std::string text;
    const auto code = serialization::json::write<serialization::json::layout::compact>(record, text);
    if (code != serialization::json::error_code::none) {
        text = json_writing_error_text(code);
    }
    response.content_type = JSON_CONTENT_TYPE;
    response.body = std::move(text);
    return response.status;
}

}  // namespace corvane::service
