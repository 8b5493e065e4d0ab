-- Load: 32 instances, each linked with its own target, each with a written azimuth lane in
-- Play, rolled for ten seconds; T17's instance is removed halfway while rolling. Then saved.
dofile (os.getenv ("DAW_LUA") .. "/common.lua")

local count = 32
local removed_track = 17
local seconds = 10

local linked, found = open_and_link (count, 30)
fact ("linked", tostring (linked))
for id, prefix in pairs (found) do fact ("target", id, prefix) end

-- Every lane a different path whose last value tells the instances apart.
local inserts = {}
for i = 1, count do
	local _, proc = the_plugin (string.format ("T%02d", i))
	inserts[i] = proc
	local ac = control (proc, P.azim)
	local al = ac:alist ()
	al:clear_list ()
	local points = 19
	for k = 0, points - 1 do
		local degrees = (i * 47 + k * 29) % 341 - 170
		al:add (Temporal.timepos_t (k * 24000), to_normalised (P.azim, degrees), false, false)
	end
	ac:set_automation_state (ARDOUR.AutoState.Play)
	local last
	for ev in al:events ():iter () do last = ev end
	fact ("lane", i, al:size (), last.when:samples (), to_plain (P.azim, last.value))
	proc:to_insert ():clear_stats ()
end

-- Ardour's first roll after loading a session has xruns of its own, plug-ins or not: a
-- warm-up roll with every instance deactivated shows them apart.
for i = 1, count do inserts[i]:deactivate () end
locate_start ()
Session:reset_xrun_count ()
roll ()
sleep_ms (5000)
fact ("warmup_xruns", Session:get_xrun_count (), Session:transport_sample ())
stop ()
for i = 1, count do inserts[i]:activate () end

locate_start ()
Session:reset_xrun_count ()
roll ()
clock_mark ()

local removed = false
local deadline = ARDOUR.LuaAPI.monotonic_time () + (seconds + 20) * 1e6
while Session:transport_sample () < seconds * 48000 and ARDOUR.LuaAPI.monotonic_time () < deadline do
	if not removed and Session:transport_sample () >= seconds * 48000 / 2 then
		local route = Session:route_by_name (string.format ("T%02d", removed_track))
		local wall, at = wallclock (), Session:transport_sample ()
		local rc = route:remove_processor (inserts[removed_track], nil, true)
		inserts[removed_track] = nil
		removed = true
		fact ("removed", removed_track, rc, at, wall)
		sleep_ms (100)
		fact ("rolling_after_removal", tostring (Session:transport_rolling ()), Session:transport_sample ())
	end
	sleep_ms (20)
end
fact ("rolled_to", Session:transport_sample (), tostring (Session:transport_rolling ()))
fact ("xruns", Session:get_xrun_count ())
fact ("dsp_load", AudioEngine:get_dsp_load ())
for i = 1, count do
	if inserts[i] then
		local _, s = inserts[i]:to_insert ():get_stats (0, 0, 0, 0)
		fact ("stats", i, s[1], s[2], s[3], s[4])
	end
end
fact ("block", Session:get_block_size ())
stop ()
sleep_ms (300)

local plugins = 0
for i = 1, count do
	if not Session:route_by_name (string.format ("T%02d", i)):nth_plugin (0):isnil () then plugins = plugins + 1 end
end
fact ("plugins_after", plugins)
save ()
finish ()
