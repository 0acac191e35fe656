#pragma once
// corvane::core::one_euro_filter: adaptive low-pass filter of one float signal (the wireless
// handle's orientation). Not synchronised: its owner filters from one thread at a time.
// Cutoffs are in cycles per unit of the caller's time stamps.

namespace corvane::core {

class one_euro_filter {
public:
    one_euro_filter(float min_cutoff, float beta, float d_cutoff);

    // Forgets the previous sample; the parameters stay.
    void reset();
    // The first sample comes back unchanged; a sample not newer than the last one is dropped
    // (the last filtered value is returned).
    float filter(float x, float t);
    static float alpha(float cutoff, float dt);

private:
    float _min_cutoff;
    float _beta;
    float _d_cutoff;
    float _x_prev = 0.0f;
    float _dx_prev = 0.0f;
    float _t_prev = 0.0f;
    bool _initialized = false;
};

}  // namespace corvane::core
