-- Round trip, third process: the saved session loaded anew. Reads the values back through
-- Ardour and saves a snapshot "reloaded", whose plug-in state check.py reads.
dofile (os.getenv ("DAW_LUA") .. "/common.lua")

start_engine ()
local start = open_session ()
local linked = wait_for_station (function (log) local _, n = targets_announced_since (log, start) return n >= 1 end, 15)
fact ("linked", tostring (linked))

local _, proc = the_plugin ("Tessarune")
for _, name in ipairs ({ "gain", "azim" }) do
	fact ("value", name, to_plain (P[name], ARDOUR.LuaAPI.get_processor_param (proc, P[name], true)))
end

save ("reloaded")
finish ()
