/*
 * Smooths one signal with an exponential average whose cutoff rises with the smoothed speed, so
 * slow changes are damped hard and fast ones follow with less lag.
 */
#include "core/math/one_euro_filter.hpp"

#include <cmath>

namespace corvane::core {

namespace {
constexpr float TWO_PI = 6.2831855f;
}  // namespace

one_euro_filter::one_euro_filter(float min_cutoff, float beta, float d_cutoff)
    : _min_cutoff(min_cutoff), _beta(beta), _d_cutoff(d_cutoff) {}

void one_euro_filter::reset() {
    _x_prev = 0.0f;
    _dx_prev = 0.0f;
    _t_prev = 0.0f;
    _initialized = false;
}

float one_euro_filter::alpha(float cutoff, float dt) {
    const float tau = 1.0f / (TWO_PI * cutoff);
    // This equals dt / (dt + tau). A cutoff of 1 with dt 0.01 gives tau about 0.159 and alpha
    // about 0.059.
    return 1.0f / (1.0f + tau / dt);
}

float one_euro_filter::filter(float x, float t) {
    if (!_initialized) {
        _x_prev = x;
        _dx_prev = 0.0f;
        _t_prev = t;
        _initialized = true;
        return x;
    }
    const float dt = t - _t_prev;
    // A repeated or older time stamp leaves all state unchanged.
    if (dt <= 0.0f) {
        return _x_prev;
    }
    const float dx = (x - _x_prev) / dt;
    const float a_d = alpha(_d_cutoff, dt);
    const float dx_hat = a_d * dx + (1.0f - a_d) * _dx_prev;
    const float cutoff = _min_cutoff + _beta * std::fabs(dx_hat);
    const float a = alpha(cutoff, dt);
    const float x_hat = a * x + (1.0f - a) * _x_prev;
    _x_prev = x_hat;
    _dx_prev = dx_hat;
    _t_prev = t;
    return x_hat;
}

}  // namespace corvane::core
