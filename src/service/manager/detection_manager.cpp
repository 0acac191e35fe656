#include "service/manager/detection_manager.hpp"

namespace corvane::service {

detection_manager::detection_manager(const config::detection_config& config, asio::io_context& io_context)
    : _config(config), _io_context(io_context) {}

void detection_manager::update() {
    if (_update_hook) {
        _update_hook();
    }
    _update_count.fetch_add(1);
}

void detection_manager::set_enabled(bool /*enable*/) { _set_enabled_count.fetch_add(1); }

}  // namespace corvane::service
