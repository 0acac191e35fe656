/*
 * Settings endpoints: each takes a request record that has already been read and either applies it
 * to the context, the engine or one arm, or sets ok to false with an error in the response. The
 * arm endpoints share find_arm, so an unknown device_id gives the same refusal for each of them.
 * On success the response is left as the caller passed it.
 */
#include "service/network/http/endpoints.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "core/log.hpp"
#include "service/context.hpp"
#include "service/engine.hpp"
#include "service/manager/devices_manager.hpp"

namespace corvane::service {

namespace {

// The arm with exactly this id, ready or not; else the refusal in the response and null.
std::shared_ptr<devices::vantor3> find_arm(devices_manager& devices, const std::string& device_id,
                                           endpoint_response& response) {
    std::shared_ptr<devices::vantor3> arm;
    // find_vantor3 fills `arm` through its out parameter and reports by its result whether the id
    // was found.
    if (!devices.find_vantor3(device_id, arm)) {
        response.ok = false;
        // For example, id "abc" gives "device_id(abc) not found".
        response.error = fmt::format("device_id({}) not found", device_id);
        return nullptr;
    }
    return arm;
}

}  // namespace

void force_scale_endpoint(context& context, const force_scale_request& request, endpoint_response& response) {
    const float requested = request.force_scale;
    // NaN fails both comparisons of the clamp and so never equals its clamped value.
    const float clamped = std::min(std::max(requested, MIN_FORCE_SCALE), MAX_FORCE_SCALE);
    // Both bounds are accepted: 0.0 and 2.0 pass unchanged, while 2.5 clamps to 2.0, no longer
    // equals the request, and is refused.
    if (clamped == requested) {
        context.set_force_scale(requested);
        return;
    }
    // The range in this message is written out by hand rather than taken from MIN_FORCE_SCALE and
    // MAX_FORCE_SCALE.
    LOG_WARNING("provided force scale ({:6F}) is outside of the available range [0.0, 2.0]: skipping...", requested);
    response.ok = false;
    response.error = FORCE_SCALE_RANGE_ERROR;
}

void gravity_compensation_endpoint(devices_manager& devices, const gravity_compensation_request& request,
                                   endpoint_response& response) {
    // A null arm means find_arm has already written the refusal.
    if (auto arm = find_arm(devices, request.device_id, response)) {
        arm->set_gravity_compensation(request.enable, request.gravity_scaling_factor);
    }
}

void torque_scaling_endpoint(devices_manager& devices, const torque_scaling_request& request,
                             endpoint_response& response) {
    if (auto arm = find_arm(devices, request.device_id, response)) {
        arm->set_torque_scaling(request.enable);
    }
}

void device_handedness_endpoint(devices_manager& devices, const device_handedness_request& request,
                                endpoint_response& response) {
    auto arm = find_arm(devices, request.device_id, response);
    if (!arm) {
        return;
    }
    switch (request.handedness) {
        case devices::vantor_handedness::left:
            arm->set_left_handed();
            return;
        case devices::vantor_handedness::right:
            arm->set_right_handed();
            return;
        // Reached by any enumerator value other than left or right.
        default:
            response.ok = false;
            response.error = UNKNOWN_HANDEDNESS_ERROR;
            return;
    }
}

void save_configuration_endpoint(devices_manager& devices, const save_configuration_request& request,
                                 endpoint_response& response) {
    if (auto arm = find_arm(devices, request.device_id, response)) {
        arm->save_configuration();
    }
}

// Endpoints that never refuse leave the response parameter unnamed.
void serial_enable_endpoint(engine& engine, const enable_request& request, endpoint_response&) {
    engine.serial_networking(request.enable);
}

void grip_dropped_simulation_stopper_endpoint(context& context, const grip_dropped_simulation_stopper_request& request,
                                              endpoint_response&) {
    context.set_zelvo_grip_stopper_enable(request.enable);
}

void screensaver_enable_endpoint(context& context, const enable_request& request, endpoint_response&) {
    context.set_screensaver_enable(request.enable);
}

}  // namespace corvane::service
