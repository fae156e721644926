-- Records a stereo test clip from the dummy backend's generator into a new session.
-- Arguments: session folder, session name, seconds.
local dir, name, seconds = arg[1], arg[2], tonumber(arg[3])
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Sine Sweep Swell")
backend:set_sample_rate(48000)
backend:set_buffer_size(256)
assert(AudioEngine:start(false) == 0, "the dummy audio engine did not start")
local s = create_session(dir, name, 48000)
assert(s, "could not create the session")
local t = s:new_audio_track(2, 2, nil, 1, "clip", ARDOUR.PresentationInfo.max_order,
                            ARDOUR.TrackMode.Normal, true):front()
t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
s:maybe_enable_record(false)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(math.floor(seconds * 1000000))
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(500000)
assert(t:playlist():region_list():size() == 1, "nothing was recorded")
-- The region's default fades would make the host's render differ from the plain clip.
-- Ardour declicks the first moments after the transport starts, so the clip moves one second
-- into the session and the export starts on silence, with half a second after it for tails.
for r in t:playlist():region_list():iter() do
    local ar = r:to_audioregion()
    ar:set_fade_in_active(false)
    ar:set_fade_out_active(false)
    r:set_position(Temporal.timepos_t(48000))
    s:locations():session_range_location():set(Temporal.timepos_t(0), Temporal.timepos_t(48000 + r:length():samples() + 24000))
end
s:save_state("", false, false, false)
close_session()
