-- Inserts the plug-in (LV2) on the clip track of a session and saves it.
-- Arguments: session folder, session name, plug-in URI, then optionally ID=VALUE settings: these
-- are made through Ardour's own controls, which must show each parameter's range, default and
-- kind (toggle, labelled steps) and read back what was set, also after the session is reopened.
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

local attack = { "50µs", "500µs", "10ms", "50ms", "75ms", "100ms" }
local release = { "50ms", "100ms", "200ms", "300ms", "400ms", "AUTO" }
local expected = {
    intrimKnob = { "Input Adj", -12, 12, 0 }, outtrimKnob = { "Output Adj", -12, 12, 0 },
    drymixKnob = { "Dry Mix", 0, 100, 100 }, driveKnob = { "Drive", 0.01, 1, 0.01 },
    outPKnob = { "Output", -10, 10, 0 }, RatioKnob = { "Ratio", 0, 5, 3, attack },
    DecayKnob = { "Decay Time", 0, 5, 3, release }, lpKnob = { "Low Pass", 8000, 20000, 20000 },
    hpKnob = { "High Pass Filter", 20, 110, 20 }, ultraButton = { "Ultra Mode", 0, 1, 0, "toggle" },
    powerButton = { "Power Switch", 0, 1, 1, "toggle" }, AGButton = { "AUTOGAIN", 0, 1, 1, "toggle" },
}

-- Ardour's control number (counted over all control ports) of each parameter, by its name.
local function controls(p)
    local plug, found, n = p:to_insert():plugin(0), {}, 0
    for j = 0, plug:parameter_count() - 1 do
        if plug:parameter_is_control(j) then
            if plug:parameter_is_input(j) then
                local _, pd = plug:get_parameter_descriptor(j, ARDOUR.ParameterDescriptor())
                found[plug:parameter_label(j)] = { n = n, desc = pd[2] }
            end
            n = n + 1
        end
    end
    return found
end

local function near(a, b) return math.abs(a - b) <= 1e-5 * math.max(1, math.abs(b)) end

local settings = {}
for i = 4, #arg do
    local id, value = string.match(arg[i], "^([%w_]+)=(.+)$")
    assert(id and expected[id], "not a setting: " .. arg[i])
    settings[id] = tonumber(value)
end

if next(settings) ~= nil then
    local found = controls(proc)
    local wrong = {}
    for id, e in pairs(expected) do
        local c = found[e[1]]
        if not c then
            table.insert(wrong, id .. " has no control named " .. e[1])
        else
            local d = c.desc
            if not (near(d.lower, e[2]) and near(d.upper, e[3]) and near(d.normal, e[4])) then
                table.insert(wrong, string.format("%s spans %g..%g from %g", id, d.lower, d.upper, d.normal))
            end
            if (e[5] == "toggle") ~= d.toggled then table.insert(wrong, id .. (d.toggled and " is" or " is not") .. " a toggle") end
            if type(e[5]) == "table" then
                local points = ARDOUR.LuaAPI.desc_scale_points(d)
                for step, label in ipairs(e[5]) do
                    if points[label] ~= step - 1 then table.insert(wrong, id .. " has no step " .. label) end
                end
                if not d.enumeration then table.insert(wrong, id .. " is not a list of steps") end
            end
            local shown = ARDOUR.LuaAPI.get_processor_param(proc, c.n, true)
            if not near(shown, e[4]) then table.insert(wrong, string.format("%s shows %g, not its default", id, shown)) end
        end
    end
    assert(#wrong == 0, "Ardour's controls: " .. table.concat(wrong, "; "))
    for id, value in pairs(settings) do
        assert(ARDOUR.LuaAPI.set_processor_param(proc, found[expected[id][1]].n, value), "Ardour did not set " .. id)
    end
    -- A few cycles, so that the plug-in takes the values and its saved state holds them too.
    ARDOUR.LuaAPI.usleep(300000)
    for id, value in pairs(settings) do
        local shown = ARDOUR.LuaAPI.get_processor_param(proc, found[expected[id][1]].n, true)
        assert(near(shown, value), string.format("%s set to %g reads back %g", id, value, shown))
    end
    print("controls: ranges, defaults, toggles and steps as published; " .. #arg - 3 .. " set and read back")
end
s:save_state("", false, false, false)
close_session()

