/* Per-sample loop of the reference compressor; see teacher.py for the design. */
#include <math.h>

typedef struct
{
    double fs, threshold, ratio, knee;
    double attackMs, releaseMs; /* releaseMs <= 0 selects the programme-dependent release */
    double autoFastMs, autoSlowMs, autoSustainMs, autoSustainDb;
    double colour, colourKnee;
} TeacherSettings;

static double coefficient (double ms, double fs)
{
    return ms > 0.0 ? exp (-1.0 / (ms * 1.0e-3 * fs)) : 0.0;
}

/* Level-domain gain reduction (dB, >= 0) of the soft-knee gain computer. */
static double reductionTarget (const TeacherSettings* s, double levelDb)
{
    const double over = levelDb - s->threshold;
    const double slope = 1.0 / s->ratio - 1.0;

    if (2.0 * over < -s->knee)
        return 0.0;
    if (2.0 * fabs (over) <= s->knee)
    {
        const double k = over + 0.5 * s->knee;
        return -slope * k * k / (2.0 * s->knee);
    }
    return -slope * over;
}

/* Runs n samples; state[4] = {peak stage, attack stage, sustain, unused} carries across calls.
   reduction (may be null) receives the smoothed gain reduction in dB. */
void teacher_process (const TeacherSettings* s, const float* in, float* out, float* reduction,
                      long n, double* state)
{
    const double aA = coefficient (s->attackMs, s->fs);
    const double aR = coefficient (s->releaseMs, s->fs);
    const double aU = coefficient (s->autoSustainMs, s->fs);
    const double logFast = log (s->autoFastMs), logSlow = log (s->autoSlowMs);
    const int programmeDependent = s->releaseMs <= 0.0;
    double peak = state[0], smooth = state[1], sustain = state[2];

    for (long i = 0; i < n; ++i)
    {
        const double x = in[i];
        const double ax = fabs (x);
        const double levelDb = ax > 1.0e-5 ? 20.0 * log10 (ax) : -100.0;
        const double target = reductionTarget (s, levelDb);

        double a = aR;
        if (programmeDependent)
        {
            /* Sustained reduction slides the release from fast towards slow. */
            sustain = aU * sustain + (1.0 - aU) * tanh (peak / s->autoSustainDb);
            a = exp (-1.0e3 / (exp (logFast + sustain * (logSlow - logFast)) * s->fs));
        }

        const double released = a * peak + (1.0 - a) * target;
        peak = target > released ? target : released;
        smooth = aA * smooth + (1.0 - aA) * peak;

        const double v = x * pow (10.0, -smooth / 20.0);
        /* Third-harmonic colour that grows with the reduction; the knee bounds it for loud
           transients that pass before a slow attack has reduced them. */
        const double drive = s->colour * (smooth < 20.0 ? smooth : 20.0) / 10.0;
        const double k2 = s->colourKnee * s->colourKnee;
        out[i] = (float) (v - drive * v * v * v / (1.0 + v * v / k2));
        if (reduction)
            reduction[i] = (float) smooth;
    }

    state[0] = peak;
    state[1] = smooth;
    state[2] = sustain;
}
