-- Reopens a session saved by ardour-insert.lua with settings: Ardour's controls must show them.
-- Arguments: session folder, session name, then the ID=VALUE settings.
local dir, name = arg[1], arg[2]
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Silence")
backend:set_sample_rate(48000)
backend:set_buffer_size(256)
assert(AudioEngine:start(false) == 0, "the dummy audio engine did not start")
local s = load_session(dir, name)
assert(s, "could not reopen the session")
local proc = s:route_by_name("clip"):nth_plugin(0)
assert(not proc:isnil(), "the reopened session has no plug-in")
local plug, number, n = proc:to_insert():plugin(0), {}, 0
for j = 0, plug:parameter_count() - 1 do
    if plug:parameter_is_control(j) then
        number[plug:parameter_label(j)] = n
        n = n + 1
    end
end
local names = {
    intrimKnob = "Input Adj", outtrimKnob = "Output Adj", drymixKnob = "Dry Mix", driveKnob = "Drive",
    outPKnob = "Output", RatioKnob = "Ratio", DecayKnob = "Decay Time", lpKnob = "Low Pass",
    hpKnob = "High Pass Filter", ultraButton = "Ultra Mode", powerButton = "Power Switch", AGButton = "AUTOGAIN",
}
for i = 3, #arg do
    local id, value = string.match(arg[i], "^([%w_]+)=(.+)$")
    local shown = ARDOUR.LuaAPI.get_processor_param(proc, number[names[id]], true)
    assert(math.abs(shown - tonumber(value)) <= 1e-5 * math.max(1, math.abs(shown)),
           string.format("%s reads %g after reopening, not %s", id, shown, value))
end
print("controls: the reopened session shows the settings")
close_session()
