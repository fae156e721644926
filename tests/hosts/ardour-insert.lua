-- Inserts the plug-in (LV2) on the clip track of a session and saves it.
-- Arguments: session folder, session name, plug-in URI.
local dir, name, uri = arg[1], arg[2], arg[3]
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Silence")
backend:set_sample_rate(48000)
backend:set_buffer_size(256)
assert(AudioEngine:start(false) == 0, "the dummy audio engine did not start")
local s = load_session(dir, name)
assert(s, "could not load the session")
local proc = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, "")
assert(not proc:isnil(), "Ardour did not find the plug-in " .. uri)
local t = s:route_by_name("clip")
assert(t:add_processor_by_index(proc, 0, nil, true) == 0, "Ardour could not insert the plug-in")
-- The panner's gains are not exactly 1 at the centre; bypassed, the outputs pass unchanged.
t:panner_shell():set_bypassed(true)
print("inserted " .. proc:to_insert():plugin(0):name() .. ", latency " .. proc:signal_latency())
s:save_state("", false, false, false)
close_session()
