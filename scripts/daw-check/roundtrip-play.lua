-- Round trip, second process: gain and azimuth set through Ardour, two seconds rolled with
-- the Dummy backend's white noise on both tracks, then saved. "Reference" carries the same
-- input without the plug-in and with its polarity inverted, so the master bus is silent only
-- if the plug-in passes the audio bit for bit.
dofile (os.getenv ("DAW_LUA") .. "/common.lua")

start_engine ("Uniform White Noise")
local start = open_session ()

local linked = wait_for_station (function (log) local _, n = targets_announced_since (log, start) return n >= 1 end, 15)
fact ("linked", tostring (linked))

local track, proc = the_plugin ("Tessarune")
local reference = Session:route_by_name ("Reference")
local master = Session:master_out ()

fact ("set_wall", wallclock ())
fact ("set", "gain", tostring (ARDOUR.LuaAPI.set_processor_param (proc, P.gain, to_normalised (P.gain, -6))))
fact ("set", "azim", tostring (ARDOUR.LuaAPI.set_processor_param (proc, P.azim, to_normalised (P.azim, 45))))

-- Both routes wired here rather than trusted to Ardour's auto-connect, which runs on a thread
-- of its own after a track is made and so may not have reached the saved session.
for _, route in ipairs ({ track, reference }) do
	for c = 0, 1 do
		local port = route:input ():audio (c)
		port:disconnect_all ()
		port:connect ("system:capture_" .. (c + 1))
		local out = route:output ():audio (c)
		out:disconnect_all ()
		out:connect (master:input ():audio (c):name ())
	end
	route:to_track ():monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
end
reference:phase_control ():set_phase_invert (0, true)
reference:phase_control ():set_phase_invert (1, true)

roll ()
sleep_ms (100)
-- An xrun drops a cycle of one route and not the other, which no plug-in causes: on a loaded
-- machine Ardour has them of its own, most after loading. The peaks count only from a
-- two-second window without one, after at most five tries.
local windows_with_xruns = 0
local rolled_from
for _ = 1, 5 do
	for _, route in ipairs ({ master, track, reference }) do route:peak_meter ():reset_max () end
	Session:reset_xrun_count ()
	rolled_from = Session:transport_sample ()
	sleep_ms (2000)
	if Session:get_xrun_count () == 0 then break end
	windows_with_xruns = windows_with_xruns + 1
end
fact ("windows_with_xruns", windows_with_xruns, Session:get_xrun_count ())
for _, r in ipairs ({ { "master", master }, { "plugin_track", track }, { "reference", reference } }) do
	for c = 0, 1 do
		fact ("peak", r[1], c, r[2]:peak_meter ():meter_level (c, ARDOUR.MeterType.MeterMaxPeak))
	end
end
fact ("rolled", Session:transport_sample () - rolled_from)
stop ()

save ()
finish ()
