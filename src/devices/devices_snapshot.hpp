#pragma once
// corvane::service::devices_snapshot: copies of the states of all ready devices, one map per
// kind from device id to state, ids in ascending text order, each id once. A private copy: its
// reader needs no lock. Built by devices_manager::snapshot.

#include <map>
#include <string>

#include "devices/vantor3/vantor3.hpp"
#include "devices/wireless_zelvo_grip/wireless_zelvo_grip.hpp"
#include "devices/zelvo_grip/zelvo_grip.hpp"

namespace corvane::service {

struct devices_snapshot {
    std::map<std::string, devices::vantor3::state> vantor3;
    std::map<std::string, devices::zelvo_grip::state> zelvo_grip;
    std::map<std::string, devices::wireless_zelvo_grip::state> wireless_zelvo_grip;
};

}  // namespace corvane::service
