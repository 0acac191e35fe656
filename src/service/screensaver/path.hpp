#pragma once
// corvane::service::path: a polyline of straight segments walked at constant speed, once (open) or in
// an endless loop (closed). Given the start of the walk, the current time and the measured cursor
// position it gives the next target, whether the arm strayed from the path (distracted) and whether
// an open path has ended. Durations are whole microseconds in 64 bits, so a walk of hours keeps its
// place. No thread, no lock: used from the main-loop thread only. Refusals are logged as warnings
// and reported as false; a refused path stays not initialized with no segments.

#include <cstdint>
#include <vector>

#include "core/math/frame_time.hpp"
#include "core/math/vector.hpp"

namespace corvane::service {

class path {
public:
    path() = default;
    path(std::vector<core::vec3> points, float speed, float distracted_speed, bool closed,
         float distraction_threshold);

    // True when the path is, or already was, ready to walk.
    bool initialize();
    // Appends one segment; false (logged) when the speed or the segment's length cannot make one.
    bool add_segment(const core::vec3& start, const core::vec3& end);
    // Drops every segment; points, settings and the initialized mark stay.
    void reset();

    // False only when the path is not initialized (outputs untouched then). `distracted` is written
    // only when the arm strayed; callers pass it cleared.
    bool get_current_position(core::time_point start, core::time_point now, const core::vec3& measured,
                              core::vec3& target, bool& distracted, bool& finished) const;

    // True when the two positions are at least the distraction threshold apart.
    bool is_distracted(const core::vec3& a, const core::vec3& b) const;
    // The first segment's start of an initialized path, else (0, 0, 0).
    core::vec3 get_start_position() const;
    bool is_initialized() const { return _initialized; }

    std::uint64_t total_duration_us() const { return _total_duration; }
    std::size_t segment_count() const { return _segment_durations.size(); }

private:
    bool _initialized = false;
    std::vector<core::vec3> _points;
    float _speed = 0.05F;
    float _distracted_speed = 0.01F;
    float _distraction_threshold = 0.02F;
    bool _closed = true;
    std::uint64_t _total_duration = 0;
    std::vector<core::vec3> _segment_starts;
    std::vector<core::vec3> _segment_ends;
    std::vector<core::vec3> _segment_directions;
    std::vector<float> _segment_lengths;
    std::vector<std::uint64_t> _segment_durations;
};

}  // namespace corvane::service
