-- Load, after the roll: the saved session loaded anew; what came back, lane by lane.
dofile (os.getenv ("DAW_LUA") .. "/common.lua")

local count = 32

local linked, found = open_and_link (count - 1, 30)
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
