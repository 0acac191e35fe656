#pragma once
// The settings endpoints behind the POST routes: each checks a request record that was read in
// full and acts on the context, the engine or one arm. An endpoint touches the response only to
// refuse (ok false and the reason); an accepted arm setting is only handed to the arm, whose client
// sends it at its next free turn. Any server thread; the context stores are atomic, the arm lookup
// takes the devices manager's arm lock, serial networking waits for the engine mutex.

#include "service/network/http/http_records.hpp"

namespace corvane::service {

class context;
class devices_manager;
class engine;

inline constexpr float MIN_FORCE_SCALE = 0.0F;
inline constexpr float MAX_FORCE_SCALE = 2.0F;
inline constexpr const char* FORCE_SCALE_RANGE_ERROR = "outside_valid_range: [0.0, 2.0]";
inline constexpr const char* UNKNOWN_HANDEDNESS_ERROR = "unknown vantor_handedness.";

void force_scale_endpoint(context& context, const force_scale_request& request, endpoint_response& response);
void gravity_compensation_endpoint(devices_manager& devices, const gravity_compensation_request& request,
                                   endpoint_response& response);
void torque_scaling_endpoint(devices_manager& devices, const torque_scaling_request& request,
                             endpoint_response& response);
void device_handedness_endpoint(devices_manager& devices, const device_handedness_request& request,
                                endpoint_response& response);
void save_configuration_endpoint(devices_manager& devices, const save_configuration_request& request,
                                 endpoint_response& response);
void serial_enable_endpoint(engine& engine, const enable_request& request, endpoint_response& response);
void grip_dropped_simulation_stopper_endpoint(context& context, const grip_dropped_simulation_stopper_request& request,
                                              endpoint_response& response);
void screensaver_enable_endpoint(context& context, const enable_request& request, endpoint_response& response);

}  // namespace corvane::service
