/*
 * Builds the segments of a path from its points and walks them by elapsed time. initialize()
 * checks the settings and turns each pair of neighbouring points, plus last-to-first when closed,
 * into a segment through add_segment. Each segment adds one entry to five parallel vectors (start,
 * end, unit direction, length, whole-microsecond duration) and adds to the total; any refusal
 * clears them all. get_current_position maps elapsed microseconds onto one segment and a fraction
 * of it. When that point lies at least the threshold from the measured position, it moves the
 * target a fixed step toward it instead.
 */
#include "service/screensaver/path.hpp"

#include <cmath>

#include "core/log.hpp"

namespace corvane::service {

namespace {
constexpr float ZERO_EPSILON = 0.000001F;
constexpr float SECONDS_PER_MICROSECOND = 0.000001F;
}  // namespace

path::path(std::vector<core::vec3> points, float speed, float distracted_speed, bool closed,
           float distraction_threshold)
    : _points(std::move(points)),
      _speed(speed),
      _distracted_speed(distracted_speed),
      _distraction_threshold(distraction_threshold),
      _closed(closed) {}

bool path::initialize() {
    if (_initialized) {
        return true;
    }
    if (_points.size() < 2) {
        LOG_WARNING("need at least 2 points to create a path. received only ({}): skipping...", _points.size());
        return false;
    }
    if (core::math::approx_equal(_distracted_speed, 0.0F, ZERO_EPSILON)) {
        LOG_WARNING("distracted_speed({}) cannot be zero: skipping...", _distracted_speed);
        return false;
    }
    if (_distracted_speed < 0.0F) {
        LOG_WARNING("distracted_speed({}) cannot be negative: skipping...", _distracted_speed);
        return false;
    }
    const std::size_t count = _points.size() + (_closed ? 1 : 0);
    _segment_starts.reserve(count);
    _segment_ends.reserve(count);
    _segment_directions.reserve(count);
    _segment_lengths.reserve(count);
    _segment_durations.reserve(count);
    // A failing segment wipes those already added, so a refused path keeps no segments.
    auto add_or_reset = [this](const core::vec3& start, const core::vec3& end) {
        if (add_segment(start, end)) {
            return true;
        }
        LOG_WARNING("unable to add segment: skipping...");
        reset();
        return false;
    };
    for (std::size_t i = 0; i + 1 < _points.size(); ++i) {
        if (!add_or_reset(_points[i], _points[i + 1])) {
            return false;
        }
    }
    if (_closed && !add_or_reset(_points.back(), _points.front())) {
        return false;
    }
    // Segments that all truncate to 0 us leave nothing to walk (and nothing to divide by).
    if (_total_duration == 0) {
        LOG_WARNING("path total duration is zero: skipping...");
        reset();
        return false;
    }
    _initialized = true;
    return true;
}

bool path::add_segment(const core::vec3& start, const core::vec3& end) {
    if (core::math::approx_equal(_speed, 0.0F, ZERO_EPSILON)) {
        LOG_WARNING("speed({}) cannot be zero: skipping...", _speed);
        return false;
    }
    if (_speed < 0.0F) {
        LOG_WARNING("speed({}) cannot be negative: skipping...", _speed);
        return false;
    }
    const core::vec3 difference = end - start;
    const float length = glm::length(difference);
    if (core::math::approx_equal(length, 0.0F, ZERO_EPSILON)) {
        LOG_WARNING("unable to get segment direction: skipping...");
        return false;
    }
    // Speed is per second, so dividing by speed times 1e-6 gives microseconds: length 0.1 at speed
    // 0.05 is 0.1 / 5e-8 = 2,000,000 us; the cast below truncates any fraction.
    const float duration = length / (_speed * SECONDS_PER_MICROSECOND);
    const auto duration_us = static_cast<std::uint64_t>(duration);
    _total_duration += duration_us;
    _segment_starts.push_back(start);
    _segment_ends.push_back(end);
    _segment_directions.push_back(difference / length);
    _segment_lengths.push_back(length);
    _segment_durations.push_back(duration_us);
    return true;
}

void path::reset() {
    _segment_starts.clear();
    _segment_ends.clear();
    _segment_directions.clear();
    _segment_lengths.clear();
    _segment_durations.clear();
    _total_duration = 0;
}

bool path::get_current_position(core::time_point start, core::time_point now, const core::vec3& measured,
                                core::vec3& target, bool& distracted, bool& finished) const {
    if (!_initialized) {
        return false;
    }
    // The distance is taken in either direction, so a now before start walks the path as if after
    // it.
    const auto span = now >= start ? now - start : start - now;
    const auto elapsed = static_cast<std::uint64_t>(span.count()) / 1000;
    finished = false;
    // An open path past its total stays at the last segment's end; a closed path never finishes.
    if (!_closed && elapsed >= _total_duration) {
        finished = true;
        target = _segment_ends.back();
        return true;
    }
    // The modulo wraps a closed path: total 3,000,000 and elapsed 7,500,000 give t = 1,500,000.
    // For an open path t equals elapsed here.
    const std::uint64_t t = elapsed % _total_duration;
    std::size_t index = 0;
    float fraction = 0.0F;
    std::uint64_t accumulated = 0;
    // Since t < total, some segment always matches. A zero-duration segment never does, so it is
    // skipped. With durations 2,000,000 and 1,000,000 and t = 2,500,000: index 1, fraction 0.5.
    for (std::size_t i = 0; i < _segment_durations.size(); ++i) {
        if (t < accumulated + _segment_durations[i]) {
            index = i;
            fraction = static_cast<float>(t - accumulated) / static_cast<float>(_segment_durations[i]);
            break;
        }
        accumulated += _segment_durations[i];
    }
    target = _segment_starts[index] + _segment_directions[index] * (_segment_lengths[index] * fraction);
    if (is_distracted(target, measured)) {
        distracted = true;
        const core::vec3 toward = target - measured;
        const float d = glm::length(toward);
        // The guard matters only for a threshold of zero or less, the one case where a zero
        // distance counts as distracted.
        const core::vec3 unit = d > 0.0F ? toward / d : core::vec3(0.0F);
        LOG_INFO("distracted with d({}), real({}, {}, {}), next({}, {}, {})", d, measured.x, measured.y, measured.z,
                 target.x, target.y, target.z);
        // A fixed step, whatever the distance: measured (0,0,0), path point (0.1,0,0) and
        // distracted_speed 0.01 give target (0.01,0,0).
        target = measured + unit * _distracted_speed;
    }
    return true;
}

bool path::is_distracted(const core::vec3& a, const core::vec3& b) const {
    // The differences and their squares are taken in double before the root.
    const double dx = static_cast<double>(a.x) - b.x;
    const double dy = static_cast<double>(a.y) - b.y;
    const double dz = static_cast<double>(a.z) - b.z;
    const auto distance = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
    return distance >= _distraction_threshold;
}

core::vec3 path::get_start_position() const {
    if (!_initialized || _segment_starts.empty()) {
        return core::vec3(0.0F);
    }
    return _segment_starts.front();
}

}  // namespace corvane::service
