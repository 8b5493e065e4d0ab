-- Playback: the lanes recorded by record.lua in Play, transport rolled from the start until
-- a second past their last event.
dofile (os.getenv ("DAW_LUA") .. "/common.lua")

local linked, found = open_and_link (1, 15)
local id
for k, _ in pairs (found) do id = k end
fact ("linked", tostring (linked), id or "-")

local _, proc = the_plugin ("Tessarune")
local lanes = { "azim", "x", "y", "z" }
for _, name in ipairs (lanes) do
	control (proc, P[name]):set_automation_state (ARDOUR.AutoState.Play)
	dump_lane (name, proc, P[name])
end

-- The lanes end in an anchor at the end of the timeline; roll past the last event before it.
local last = 0
for ev in control (proc, P.azim):alist ():events ():iter () do
	local t = ev.when:samples ()
	if t < 48000 * 3600 and t > last then last = t end
end
fact ("last_event", last)

locate_start ()
sleep_ms (300)
fact ("roll_wall", wallclock ())
roll ()
clock_mark ()
local deadline = ARDOUR.LuaAPI.monotonic_time () + 30e6
while Session:transport_sample () < last + 48000 and ARDOUR.LuaAPI.monotonic_time () < deadline do
	sleep_ms (250)
	clock_mark ()
end
stop ()
sleep_ms (200)
finish ()
