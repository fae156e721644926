/* Times one LV2 plug-in through lilv as a host would drive it: stereo noise in blocks of a fixed
 * size, control ports at their defaults or as set, and the render thread's CPU time measured.
 * Prints one JSON line. Built and run by scripts/bench-peers, never by the tests.
 *
 * usage: peerbench [--rate HZ] [--block N] [--seconds S] [--set SYMBOL=VALUE]... [--ports] URI
 */
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_URIS 256
#define MAX_SETS 32
/* Size in bytes of the buffer given to each atom port, its LV2_Atom header included. */
#define ATOM_CAPACITY 65536

/* Append-only: the string at index i has URID i + 1, so 0 stays free for "no mapping" and an id
   keeps its meaning until the process ends. */
static char* uris[MAX_URIS];
static int uriCount = 0;

/* Searches the table first, so mapping the same string again returns the same id; a new string is
   appended, the first one getting 1. A full table returns 0, which LV2 defines as failure. */
static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
{
    (void) handle;
    for (int i = 0; i < uriCount; ++i)
        if (strcmp (uris[i], uri) == 0)
            return (LV2_URID) (i + 1);
    if (uriCount == MAX_URIS)
        return 0;
    /* Copied, because the caller's string need not outlive the call. */
    uris[uriCount] = strdup (uri);
    return (LV2_URID) ++uriCount;
}

static const char* unmapUri (LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    (void) handle;
    /* Inverse of mapUri: id n sits at index n - 1, and 0 gives NULL. */
    return urid >= 1 && (int) urid <= uriCount ? uris[urid - 1] : NULL;
}

/* CPU time of the calling thread, not wall time: waiting and being preempted do not count, and
   neither does work a plug-in hands to threads of its own. */
static double threadSeconds (void)
{
    struct timespec t;
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

/* Returns the exit status, so that main can report and leave in one statement. A NULL detail also
   drops the colon. */
static int fail (const char* message, const char* detail)
{
    fprintf (stderr, "peerbench: %s%s%s\n", message, detail ? ": " : "", detail ? detail : "");
    return 1;
}

int main (int argc, char** argv)
{
    double rate = 48000.0, seconds = 60.0;
    int32_t block = 512;
    const char* uri = NULL;
    const char* setSymbols[MAX_SETS];
    float setValues[MAX_SETS];
    int setCount = 0, listPorts = 0;

    /* An option that needs a value matches only if another argument follows, so a trailing
       "--rate" ends up as an unknown argument. So do a second URI and a --set beyond MAX_SETS. */
    for (int i = 1; i < argc; ++i)
    {
        if (strcmp (argv[i], "--rate") == 0 && i + 1 < argc)
            rate = atof (argv[++i]);
        else if (strcmp (argv[i], "--block") == 0 && i + 1 < argc)
            block = atoi (argv[++i]);
        else if (strcmp (argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = atof (argv[++i]);
        else if (strcmp (argv[i], "--ports") == 0)
            listPorts = 1;
        else if (strcmp (argv[i], "--set") == 0 && i + 1 < argc && setCount < MAX_SETS)
        {
            /* Splits the argument in place: "gain=0.5" leaves the symbol "gain" and the text
               "0.5". The symbol is kept as a pointer into argv, which lasts as long as main. */
            char* eq = strchr (argv[++i], '=');
            if (eq == NULL)
                return fail ("--set needs SYMBOL=VALUE", argv[i]);
            *eq = '\0';
            setSymbols[setCount] = argv[i];
            setValues[setCount++] = (float) atof (eq + 1);
        }
        else if (argv[i][0] != '-' && uri == NULL)
            uri = argv[i];
        else
            return fail ("unknown argument", argv[i]);
    }
    /* atof and atoi return 0 for text that is not a number, so "--rate abc" is stopped here too. */
    if (uri == NULL || block <= 0 || rate <= 0.0 || seconds <= 0.0)
        return fail ("usage: peerbench [--rate HZ] [--block N] [--seconds S] [--set SYMBOL=VALUE]... [--ports] URI", NULL);

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uriNode = lilv_new_uri (world, uri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
    if (plugin == NULL)
        return fail ("no such plug-in on LV2_PATH", uri);

    LV2_URID_Map map = { NULL, mapUri };
    LV2_URID_Unmap unmap = { NULL, unmapUri };
    /* These ids come from the same table the plug-in maps through, so both sides agree on them. */
    const LV2_URID atomInt = mapUri (NULL, LV2_ATOM__Int), atomFloat = mapUri (NULL, LV2_ATOM__Float);
    const LV2_URID sequenceType = mapUri (NULL, LV2_ATOM__Sequence), chunkType = mapUri (NULL, LV2_ATOM__Chunk);
    const float rateValue = (float) rate;
    /* The entries hold pointers, so block and rateValue must stay alive and unchanged while the
       instance exists. Minimum, maximum and nominal length are all block because every run call
       passes exactly that many frames. The zero entry ends the list. */
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &block },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt, &block },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), atomInt, &block },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, "http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof (float), atomFloat, &rateValue },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL },
    };
    /* The last two features carry no data: being listed is itself the promise about block length,
       which the run loop has to keep. */
    const LV2_Feature mapFeature = { LV2_URID__map, &map }, unmapFeature = { LV2_URID__unmap, &unmap },
                      optionsFeature = { LV2_OPTIONS__options, (void*) options },
                      boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, NULL },
                      fixedFeature = { LV2_BUF_SIZE__fixedBlockLength, NULL };
    const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, &fixedFeature, NULL };

    LilvInstance* instance = lilv_plugin_instantiate (plugin, rate, features);
    if (instance == NULL)
        return fail ("the plug-in did not instantiate", uri);

    LilvNode* audioClass = lilv_new_uri (world, LILV_URI_AUDIO_PORT);
    LilvNode* controlClass = lilv_new_uri (world, LILV_URI_CONTROL_PORT);
    LilvNode* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* cvClass = lilv_new_uri (world, LILV_URI_CV_PORT);

    const uint32_t portCount = lilv_plugin_get_num_ports (plugin);
    /* These arrays are indexed by port number, and the zeroed memory matters: a NULL in audio or
       atoms tells the later loops that the port is of another kind. audioInputs differs, being a
       packed list of port numbers with audioInputCount entries in use. */
    float* controls = calloc (portCount, sizeof (float));
    float* defaults = calloc (portCount, sizeof (float));
    float** audio = calloc (portCount, sizeof (float*));
    LV2_Atom_Sequence** atoms = calloc (portCount, sizeof (LV2_Atom_Sequence*));
    int* audioInputs = calloc (portCount, sizeof (int));
    int audioInputCount = 0;
    lilv_plugin_get_port_ranges_float (plugin, NULL, NULL, defaults);

    for (uint32_t p = 0; p < portCount; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
        const char* symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
        const int isInput = lilv_port_is_a (plugin, port, inputClass);
        if (lilv_port_is_a (plugin, port, audioClass) || lilv_port_is_a (plugin, port, cvClass))
        {
            /* CV ports need a full block like audio ports, but only true audio inputs are listed
               to receive noise. */
            audio[p] = calloc ((size_t) block, sizeof (float));
            lilv_instance_connect_port (instance, p, audio[p]);
            if (isInput && lilv_port_is_a (plugin, port, audioClass))
                audioInputs[audioInputCount++] = (int) p;
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            atoms[p] = calloc (1, ATOM_CAPACITY);
            lilv_instance_connect_port (instance, p, atoms[p]);
        }
        else
        {
            /* lilv reports NaN for a port without a default. Control outputs come through here as
               well and need a place to write their value. */
            controls[p] = isnan (defaults[p]) ? 0.0f : defaults[p];
            if (isInput && lilv_port_is_a (plugin, port, controlClass))
                for (int s = 0; s < setCount; ++s)
                    if (setSymbols[s] != NULL && strcmp (setSymbols[s], symbol) == 0)
                    {
                        /* Clearing the symbol marks the setting as used. The loop runs on after a
                           match, so with "--set gain=1 --set gain=2" the last one wins. */
                        controls[p] = setValues[s];
                        setSymbols[s] = NULL;
                    }
            lilv_instance_connect_port (instance, p, &controls[p]);
        }
        /* Goes to stderr so that stdout carries only the JSON line. The benchmark still runs
           afterwards. */
        if (listPorts)
            fprintf (stderr, "port %u %s %s = %g\n", p, symbol, isInput ? "in" : "out", controls[p]);
    }

    /* A symbol still present matched no control input, so a typing mistake ends the run instead of
       timing the wrong settings. */
    for (int s = 0; s < setCount; ++s)
        if (setSymbols[s] != NULL)
            return fail ("no control input port with the symbol", setSymbols[s]);

    lilv_instance_activate (instance);
    /* A fixed seed repeats the same noise on each run with the same C library, which keeps results
       comparable. */
    srand (1);
    /* Both counts round up to whole blocks: at 48000 Hz and 512 frames, 60 seconds is 5625 blocks
       and the half-second preroll is 46.875, so 47. */
    const int64_t blocks = (int64_t) ceil (seconds * rate / block);
    const int64_t preroll = (int64_t) ceil (0.5 * rate / block);
    double busy = 0.0, sumSquares = 0.0, outSquares = 0.0;
    for (int64_t b = 0; b < preroll + blocks; ++b)
    {
        /* Each input draws its own samples, so stereo channels differ. Uniform noise has an RMS of
           peak / sqrt(3): 0.3078 / 1.732 = 0.1777, or -15 dB. */
        for (int i = 0; i < audioInputCount; ++i)
            for (int n = 0; n < block; ++n)
            {
                /* uniform noise at -15 dBFS RMS */
                const float x = 0.3078f * (2.0f * (float) rand() / (float) RAND_MAX - 1.0f);
                audio[audioInputs[i]][n] = x;
                sumSquares += (double) x * x;
            }
        for (uint32_t p = 0; p < portCount; ++p)
            if (atoms[p] != NULL)
            {
                /* Headers are set again before every run because a plug-in overwrites those of its
                   outputs. An input gets an empty sequence, whose size covers only the unit and
                   pad fields; an output gets a chunk whose size tells the plug-in how much room
                   follows the header. */
                const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
                atoms[p]->atom.type = lilv_port_is_a (plugin, port, inputClass) ? sequenceType : chunkType;
                atoms[p]->atom.size = lilv_port_is_a (plugin, port, inputClass) ? sizeof (LV2_Atom_Sequence_Body)
                                                                                : ATOM_CAPACITY - sizeof (LV2_Atom);
                atoms[p]->body.unit = 0;
                atoms[p]->body.pad = 0;
            }
        /* Only the run call lies between the two clock readings; making noise and summing the
           output stay outside. */
        const double t0 = threadSeconds();
        lilv_instance_run (instance, (uint32_t) block);
        const double t1 = threadSeconds();
        /* Preroll blocks are processed but not timed, which keeps start-up work out of the figure.
           The two sums of squares do include them. */
        if (b >= preroll)
            busy += t1 - t0;
        for (uint32_t p = 0; p < portCount; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
            if (audio[p] != NULL && ! lilv_port_is_a (plugin, port, inputClass))
                for (int n = 0; n < block; ++n)
                    outSquares += (double) audio[p][n] * audio[p][n];
        }
    }
    lilv_instance_deactivate (instance);

    /* Uses the blocks really timed, not the requested seconds: one second at 48000 Hz and 512
       frames becomes 94 blocks, or 1.003 seconds. */
    const double audioSeconds = (double) blocks * block / rate;
    /* 100 percent means one second of CPU time per second of audio. The level compares total
       energy over all ports, so one input copied to two outputs reads +3.01 dB; -100 stands in
       when either sum is zero, where the logarithm has no usable value. */
    printf ("{\"uri\": \"%s\", \"rate\": %g, \"block\": %d, \"audio_seconds\": %.3f, \"cpu_seconds\": %.6f, "
            "\"cpu_percent\": %.5f, \"output_over_input_db\": %.2f}\n",
            uri, rate, block, audioSeconds, busy, 100.0 * busy / audioSeconds,
            sumSquares > 0.0 && outSquares > 0.0 ? 10.0 * log10 (outSquares / sumSquares) : -100.0);

    lilv_instance_free (instance);
    lilv_world_free (world);
    return 0;
}
