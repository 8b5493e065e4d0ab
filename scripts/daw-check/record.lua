-- Station moves with the plug-in's window never opened: the azimuth, x, y and z lanes in Touch
-- (beat time, Ardour's default), transport rolling, while the station's script grabs the
-- azimuth, moves it and lets go. Headless Ardour offers the plug-in no way onto its own UI
-- thread, so no touch can be recorded; Ardour must live and end with the station's values.
-- Notes Ardour's touch times and the controls' values, then writes an azimuth lane of its own
-- and saves for the playback scenario.
dofile (os.getenv ("DAW_LUA") .. "/common.lua")

local linked, found = open_and_link (1, 15)
local id
for k, _ in pairs (found) do id = k end
fact ("linked", tostring (linked), id or "-")

-- The station first places the object; its echo means Ardour's controls hold that position,
-- which the lanes then start from.
local placed = wait_for_station (function (log) return id and log:find ("/plugin/" .. id .. "/track/2/y ", 1, true) end, 10)
fact ("placed", tostring (placed))

local _, proc = the_plugin ("Tessarune")
local lanes = { "azim", "x", "y", "z" }
for _, name in ipairs (lanes) do control (proc, P[name]):set_automation_state (ARDOUR.AutoState.Touch) end

local azim = control (proc, P.azim):alist ()
roll ()
clock_mark ()

local touching, last_mark = false, ARDOUR.LuaAPI.monotonic_time ()
local deadline = last_mark + 20e6
local ended = false
while ARDOUR.LuaAPI.monotonic_time () < deadline do
	if azim:touching () ~= touching then
		touching = azim:touching ()
		fact ("touch", touching and 1 or 0, Session:transport_sample ())
	end
	if ARDOUR.LuaAPI.monotonic_time () - last_mark > 250e3 then
		last_mark = ARDOUR.LuaAPI.monotonic_time ()
		clock_mark ()
		if read_station_log ():find ("end-of-moves", 1, true) then ended = true break end
	end
	sleep_ms (5)
end
fact ("script_ended", tostring (ended))
stop ()

for _, name in ipairs (lanes) do
	fact ("value", name, to_plain (P[name], control (proc, P[name]):get_value ()))
end

-- Half a second apart, starting away from the station's last value so that the first is sent.
local azim_control = control (proc, P.azim)
azim:clear_list ()
for k, degrees in ipairs ({ 0, 30, 60, -45.5, 90, 135.25, -20, 10 }) do
	azim:add (Temporal.timepos_t ((k - 1) * 24000), to_normalised (P.azim, degrees), false, false)
end
azim_control:set_automation_state (ARDOUR.AutoState.Off)

for _, name in ipairs (lanes) do dump_lane (name, proc, P[name]) end
save ()
finish ()
