// The session battery at length: every rate and block size a host may pick, mono and stereo,
// each session for as long as --seconds says (a minute by default). The unit tests run a few
// of these sessions briefly; this program runs them all.
//
//   obrantcomp-session [--seconds S] [--settle S] [--rates 44100,48000] [--blocks 1,64,random]
//                      [--channels 1,2] [--jobs N]
//
// --settle is how long the steady tone plays before its level is read (1.5 s).
//
// Prints one line per session and exits with 1 if any of them fails.

#include "tests/SessionCases.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace
{
using namespace session;

// What a run without flags covers: 8 rates, 6 block choices and 2 channel counts make 96
// combinations. sessionsFor turns each into 18 sessions, 1728 in all.
struct Options
{
    double seconds = 60.0;
    double settle = 1.5;
    std::vector<double> rates { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 };
    // The last entry is the one that "random" selects in --blocks.
    std::vector<Blocks> blocks { { 1 }, { 64 }, { 512 }, { 8192 }, { 65536 }, { 4096, true } };
    std::vector<int> channels { 1, 2 };
    // hardware_concurrency may return 0 when the count is unknown; without the floor of 1 no
    // worker would start and no session would run.
    int jobs = (int) std::max (1u, std::thread::hardware_concurrency());
};

// Splits at commas and drops empty items, so "1,,64" gives two items and "," gives none.
std::vector<juce::String> listArgument (const juce::String& text)
{
    juce::StringArray items;
    items.addTokens (text, ",", {});
    items.removeEmptyStrings();
    return { items.begin(), items.end() };
}

// Reads the arguments as pairs of flag and value. A value outside its range fails its own
// condition and falls through the chain to the last else, so "--seconds 0" is refused just like an
// unknown flag. On false, options may already be partly changed and should not be used.
bool parse (int argc, char* argv[], Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String flag (argv[i]);
        if (i + 1 >= argc)
            return false;
        const juce::String value (argv[++i]);
        if (flag == "--seconds" && value.getDoubleValue() > 0.0)
            options.seconds = value.getDoubleValue();
        else if (flag == "--settle" && value.getDoubleValue() >= 0.3)
            options.settle = value.getDoubleValue();
        else if (flag == "--jobs" && value.getIntValue() > 0)
            options.jobs = value.getIntValue();
        else if (flag == "--rates")
        {
            // A list given by the user replaces the defaults instead of adding to them. Text that
            // is not a number reads as 0 and is refused by the range check.
            options.rates.clear();
            for (const auto& item : listArgument (value))
                if (item.getDoubleValue() >= 8000.0 && item.getDoubleValue() <= 384000.0)
                    options.rates.push_back (item.getDoubleValue());
                else
                    return false;
        }
        else if (flag == "--blocks")
        {
            options.blocks.clear();
            for (const auto& item : listArgument (value))
                if (item == "random")
                    options.blocks.push_back ({ 4096, true });
                else if (item.getIntValue() >= 1 && item.getIntValue() <= 65536)
                    options.blocks.push_back ({ item.getIntValue() });
                else
                    return false;
        }
        else if (flag == "--channels")
        {
            options.channels.clear();
            for (const auto& item : listArgument (value))
                if (item == "1" || item == "2")
                    options.channels.push_back (item.getIntValue());
                else
                    return false;
        }
        else
            return false;
    }
    // A list left empty, as by "--rates ,", would produce no sessions and so a run that passes
    // without testing anything.
    return ! options.rates.empty() && ! options.blocks.empty() && ! options.channels.empty();
}

// One session to run: its name and a check that returns what it measured and whether it passed.
struct Session
{
    std::string name;
    // Called later on a worker thread, so it must own all it uses. The first value says whether
    // the session passed, the second is the text to print.
    std::function<std::pair<bool, std::string>()> run;
};

std::string figure (double value, const char* unit)
{
    return juce::String (value, 2).toStdString() + unit;
}

// Only builds the list; nothing is rendered until a worker calls run. Each combination gives 11
// level, 5 click and 2 start sessions.
std::vector<Session> sessionsFor (const Options& o)
{
    std::vector<Session> sessions;
    const auto settle = o.settle;
    for (const auto rate : o.rates)
        for (const auto& blocks : o.blocks)
            for (const auto channels : o.channels)
            {
                for (const auto intro : { Intro::silence, Intro::nearSilentNoise, Intro::gaps, Intro::stopAndStart,
                                          Intro::modelSwitching, Intro::modelSwitchingWithAutoGainOff })
                    for (const bool autoGain : { true, false })
                    {
                        // This intro is paired with auto-gain on only, which leaves 11 of the 12
                        // pairings.
                        if (! autoGain && intro == Intro::modelSwitchingWithAutoGainOff)
                            continue;
                        // The default COMPRESS shows what auto-gain learns; with AG off and for the
                        // model changes COMPRESS 10, where the networks compress.
                        const bool compressing = ! autoGain || intro == Intro::modelSwitching
                                                 || intro == Intro::modelSwitchingWithAutoGainOff;
                        const LevelCase c { intro, rate, blocks, channels, autoGain, compressing ? 1.0f : 0.01f };
                        // The case and the options are captured by value, because the loop
                        // variables are gone by the time the session runs. It passes when the
                        // level after the long session is within 1 dB of a fresh instance's, in
                        // either direction; a gap of NaN fails too.
                        sessions.push_back ({ "level: " + c.name(), [c, o, settle] {
                                                 const auto r = runLevelCase (c, o.seconds, settle);
                                                 const auto gap = r.sessionDb - r.freshDb;
                                                 return std::pair (std::abs (gap) <= 1.0 && std::isfinite (gap),
                                                                   figure (r.sessionDb, " dBFS") + " against " + figure (r.freshDb, " dBFS") + " fresh");
                                             } });
                    }

                for (const auto what : { Switched::attack, Switched::release, Switched::ultra, Switched::autoGain, Switched::power })
                {
                    const ClickCase c { what, rate, blocks, channels };
                    // The largest sample step while switching may be at most twice the steady one:
                    // a steady step of 0.02 allows 0.04, and 0.03 is reported as 1.50x.
                    sessions.push_back ({ "clicks: " + c.name(), [c, o] {
                                             const auto r = runClickCase (c, o.seconds);
                                             return std::pair (r.finite && r.switchedJump <= 2.0f * r.steadyJump,
                                                               "largest step " + figure (r.switchedJump / r.steadyJump, "x")
                                                                   + " the steady one" + (r.finite ? "" : ", NOT FINITE"));
                                         } });
                }

                for (const bool reprepared : { false, true })
                {
                    const StartCase c { rate, blocks, channels, reprepared };
                    // Passes when 90 % is reached within 50 ms; a negative time counts as a
                    // failure. The case has no length to set, so --seconds and --settle don't
                    // affect it.
                    sessions.push_back ({ "start: " + c.name(), [c] {
                                             const auto r = runStartCase (c);
                                             return std::pair (r.secondsTo90Percent >= 0.0 && r.secondsTo90Percent <= 0.05,
                                                               "90 % after " + figure (r.secondsTo90Percent * 1000.0, " ms"));
                                         } });
                }
            }
    return sessions;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    Options options;
    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr, "usage: obrantcomp-session [--seconds S] [--settle S] [--rates 8000,...,384000] "
                              "[--blocks 1,...,65536,random] [--channels 1,2] [--jobs N]\n");
        // 2 tells a bad command line apart from 1, a failed session.
        return 2;
    }

    // The workers read this list without a lock, so it must stay unchanged until they are joined.
    const auto sessions = sessionsFor (options);
    std::atomic<size_t> next { 0 };
    std::atomic<int> failed { 0 };
    std::mutex printing;
    std::vector<std::thread> workers;
    for (int j = 0; j < options.jobs; ++j)
        workers.emplace_back ([&] {
            // fetch_add gives each index to one worker, so no session runs twice, and a worker
            // that finishes early takes the next one. The loop ends when the index reaches the
            // size of the list.
            for (size_t i; (i = next.fetch_add (1)) < sessions.size();)
            {
                const auto [ok, measured] = sessions[i].run();
                if (! ok)
                    ++failed;
                // Taken after the session has run, so that only the printing is serialised. Lines
                // come out in the order sessions finish, not in list order.
                const std::lock_guard<std::mutex> lock (printing);
                std::printf ("%s %s: %s\n", ok ? "ok  " : "FAIL", sessions[i].name.c_str(), measured.c_str());
                std::fflush (stdout);
            }
        });
    // All workers must be done before the failure count is read and the objects they captured by
    // reference go out of scope.
    for (auto& worker : workers)
        worker.join();

    std::printf ("%d of %zu sessions failed\n", failed.load(), sessions.size());
    return failed > 0 ? 1 : 0;
}
