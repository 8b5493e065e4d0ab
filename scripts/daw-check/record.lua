-- Station moves with the plug-in's window never opened: the azimuth, x, y and z lanes in Touch
-- (beat time, Ardour's default), transport rolling, while the station's script grabs the
-- azimuth, moves it and lets go. Headless Ardour offers the plug-in no way onto its own UI
-- thread, so no touch can be recorded; Ardour must live, and once the lanes are in Manual,
-- hold the station's last values.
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

local touching, last_poll = false, ARDOUR.LuaAPI.monotonic_time ()
local deadline = last_poll + 20e6
local ended, manual = false, false
while ARDOUR.LuaAPI.monotonic_time () < deadline do
	if azim:touching () ~= touching then
		touching = azim:touching ()
		fact ("touch", touching and 1 or 0, Session:transport_sample ())
	end
	if ARDOUR.LuaAPI.monotonic_time () - last_poll > 250e3 then
		last_poll = ARDOUR.LuaAPI.monotonic_time ()
		local log = read_station_log ()
		-- Untouched lanes in Touch play what they hold and undo the station's values; after
		-- the release, the lanes go to Manual, so the station's last value is Ardour's.
		if not manual and log:find ("%-> [%d.:]+ /track/2/azim/touch ,f 0") then
			manual = true
			for _, name in ipairs (lanes) do control (proc, P[name]):set_automation_state (ARDOUR.AutoState.Off) end
			fact ("manual", Session:transport_sample ())
		end
		if log:find ("end-of-moves", 1, true) then ended = true break end
	end
	sleep_ms (5)
end
fact ("script_ended", tostring (ended))
stop ()

for _, name in ipairs (lanes) do
	fact ("value", name, to_plain (P[name], control (proc, P[name]):get_value ()))
end

-- Steps half a second apart, starting away from the station's last value so that the first
-- is sent, with x and y as a recorded touch carries them. Each value is held until the start
-- of the last 1024-sample cycle before the next, so that no cycle begins inside the ramp
-- between them (Ardour merges points closer than its guard distance, so the ramp cannot be
-- shorter).
local azim_control = control (proc, P.azim)
local written = { azim = azim, x = control (proc, P.x):alist (), y = control (proc, P.y):alist () }
for _, list in pairs (written) do list:clear_list () end
local steps = { 0, 30, 60, -45.5, 90, 135.25, -20, 10 }
for k, degrees in ipairs (steps) do
	local at = (k - 1) * 24000
	local values = { azim = degrees, x = math.sin (math.rad (degrees)), y = math.cos (math.rad (degrees)) }
	for name, list in pairs (written) do
		local v = to_normalised (P[name], values[name])
		list:add (Temporal.timepos_t (at), v, false, false)
		if k < #steps then list:add (Temporal.timepos_t (((at + 24000 - 1) // 1024) * 1024), v, false, false) end
	end
end
azim_control:set_automation_state (ARDOUR.AutoState.Off)

for _, name in ipairs (lanes) do dump_lane (name, proc, P[name]) end
save ()
finish ()
