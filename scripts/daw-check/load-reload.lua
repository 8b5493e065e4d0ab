-- Load, after the roll: the saved session loaded anew; what came back, lane by lane.
dofile (os.getenv ("DAW_LUA") .. "/common.lua")

local count = 32

start_engine ()
local start = open_session ()
local found = {}
local linked = wait_for_station (function (log)
	local n
	found, n = targets_announced_since (log, start)
	return n >= count - 1
end, 30)
fact ("linked", tostring (linked))
for id, prefix in pairs (found) do fact ("target", id, prefix) end

for i = 1, count do
	local _, proc = the_plugin (string.format ("T%02d", i))
	if proc:isnil () then
		fact ("lane", i, "none")
	else
		local ac = control (proc, P.azim)
		local al = ac:alist ()
		local last
		for ev in al:events ():iter () do last = ev end
		fact ("lane", i, al:size (), last and last.when:samples () or -1, last and to_plain (P.azim, last.value) or 0,
		      tostring (ac:automation_state () == ARDOUR.AutoState.Play))
	end
end
finish ()
