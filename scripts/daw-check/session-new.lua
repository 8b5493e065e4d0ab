-- A new session: DAW_TRACKS stereo audio tracks, each with TESSARUNE as its first plug-in
-- (one track is named "Tessarune", more are T01, T02...), and with DAW_REFERENCE=1 a track
-- "Reference" without it, for the null test.
dofile (os.getenv ("DAW_LUA") .. "/common.lua")

local dir, name = os.getenv ("DAW_SESSION_DIR"), os.getenv ("DAW_SESSION_NAME")
local count = tonumber (os.getenv ("DAW_TRACKS") or "1")

start_engine ()
assert (create_session (dir, name, 48000), "Ardour could not create the session " .. dir)

local found = 0
for i = 1, count do
	local track_name = count == 1 and "Tessarune" or string.format ("T%02d", i)
	local track = Session:new_audio_track (2, 2, nil, 1, track_name, ARDOUR.PresentationInfo.max_order,
	                                       ARDOUR.TrackMode.Normal, true):front ()
	local proc = ARDOUR.LuaAPI.new_plugin (Session, "TESSARUNE", ARDOUR.PluginType.VST3, "")
	if not proc:isnil () and track:add_processor_by_index (proc, 0, nil, true) == 0 then
		found = found + 1
	end
end
fact ("plugins_inserted", found, count)

if os.getenv ("DAW_REFERENCE") == "1" then
	Session:new_audio_track (2, 2, nil, 1, "Reference", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
end

save ()
finish ()
