-- Shared by the DAW check's Ardour scripts (run by ardour7-lua, loaded with dofile). Every
-- script writes what it saw as "facts", one line each, for check.py to judge; none of them
-- decides PASS or FAIL itself.

local facts_path = assert (os.getenv ("DAW_FACTS"), "DAW_FACTS not set")
local station_log = os.getenv ("DAW_STATION_LOG")

-- The plug-in's parameter indices in Ardour, which match its host order.
P = { gain = 0, azim = 1, elev = 2, dist = 3, x = 4, y = 5, z = 6 }

-- VST3 parameters reach Ardour normalised; these are the plug-in's ranges.
local ranges = { [0] = { -60, 12 }, [1] = { -180, 180 }, [2] = { -90, 90 }, [3] = { 0.1, 100 },
                 [4] = { -100, 100 }, [5] = { -100, 100 }, [6] = { -100, 100 } }

function to_plain (index, normalised)
	local r = ranges[index]
	return r[1] + normalised * (r[2] - r[1])
end

function to_normalised (index, plain)
	local r = ranges[index]
	return (plain - r[1]) / (r[2] - r[1])
end

function fact (...)
	local parts = {}
	for _, v in ipairs ({ ... }) do
		if math.type (v) == "integer" then
			parts[#parts + 1] = string.format ("%d", v)
		elseif type (v) == "number" then
			parts[#parts + 1] = string.format ("%.17g", v)
		else
			parts[#parts + 1] = tostring (v)
		end
	end
	local f = assert (io.open (facts_path, "a"))
	f:write (table.concat (parts, " "), "\n")
	f:close ()
end

-- Lua's own clock has whole seconds only; the station logs milliseconds.
function wallclock ()
	local p = io.popen ("date +%s.%N")
	local text = p:read ("l")
	p:close ()
	return tonumber (text)
end

-- Ties the transport's sample position to the wall clock, so that check.py can place
-- Ardour's automation times on the station's log. The transport position moves once per
-- cycle; the check allows for that.
function clock_mark ()
	local before = Session:transport_sample ()
	local wall = wallclock ()
	local after = Session:transport_sample ()
	fact ("clock", wall, before, after)
end

function sleep_ms (ms)
	ARDOUR.LuaAPI.usleep (math.floor (ms * 1000))
end

function read_station_log ()
	local f = io.open (station_log, "r")
	if not f then return "" end
	local text = f:read ("a")
	f:close ()
	return text
end

-- Waits until test (given the station's log) is true; returns whether it became so.
function wait_for_station (test, seconds)
	local deadline = ARDOUR.LuaAPI.monotonic_time () + seconds * 1e6
	repeat
		if test (read_station_log ()) then return true end
		sleep_ms (50)
	until ARDOUR.LuaAPI.monotonic_time () > deadline
	return false
end

-- The station logs local date and time to the millisecond; this makes that a wall-clock time.
local function log_time (y, mo, d, h, mi, s)
	local whole = math.floor (tonumber (s))
	return os.time ({ year = tonumber (y), month = tonumber (mo), day = tonumber (d), hour = tonumber (h),
	                  min = tonumber (mi), sec = whole, isdst = nil }) + (tonumber (s) - whole)
end

-- Identifiers whose plug-in announced a target since `since` (a wall-clock time), with it.
function targets_announced_since (log, since)
	local found, count = {}, 0
	local pattern = "(%d+)%-(%d+)%-(%d+)T(%d+):(%d+):([%d%.]+) %S+ <%- %S+ /plugin/([^/ ]+)/target ,s \"([^\"]*)\""
	for y, mo, d, h, mi, s, id, prefix in log:gmatch (pattern) do
		if log_time (y, mo, d, h, mi, s) >= since and not found[id] then
			found[id] = prefix
			count = count + 1
		end
	end
	return found, count
end

function start_engine (device)
	AudioEngine:set_backend ("None (Dummy)", "", "")
	if device then
		assert (AudioEngine:set_device_name (device) == 0, "the Dummy backend has no device " .. device)
	end
end

-- The window opens before loading: the plug-ins start talking to the station while it loads.
function open_session ()
	local dir, name = os.getenv ("DAW_SESSION_DIR"), os.getenv ("DAW_SESSION_NAME")
	local start = wallclock ()
	fact ("window_start", start)
	assert (load_session (dir, name), "Ardour could not load the session " .. dir)
	return start
end

function the_plugin (route_name)
	local route = Session:route_by_name (route_name)
	assert (not route:isnil (), "no route " .. route_name)
	local proc = route:nth_plugin (0)
	return route, proc
end

function control (proc, index)
	return proc:to_insert ():to_automatable ():automation_control (
		Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, index), false)
end

function roll ()
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	local deadline = ARDOUR.LuaAPI.monotonic_time () + 5e6
	while not Session:transport_rolling () and ARDOUR.LuaAPI.monotonic_time () < deadline do sleep_ms (5) end
	assert (Session:transport_rolling (), "the transport did not start")
end

function stop ()
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	local deadline = ARDOUR.LuaAPI.monotonic_time () + 5e6
	while not Session:transport_stopped () and ARDOUR.LuaAPI.monotonic_time () < deadline do sleep_ms (5) end
end

function locate_start ()
	Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
	local deadline = ARDOUR.LuaAPI.monotonic_time () + 5e6
	while Session:transport_sample () ~= 0 and ARDOUR.LuaAPI.monotonic_time () < deadline do sleep_ms (5) end
end

function save (snapshot)
	Session:save_state (snapshot or "", false, false, false, false, false)
end

-- One line per automation event: lane name, sample time, plain value.
function dump_lane (tag, proc, index)
	local al = control (proc, index):alist ()
	fact (tag, "size", al:size ())
	for ev in al:events ():iter () do
		fact (tag, "event", ev.when:samples (), to_plain (index, ev.value))
	end
end

function finish ()
	fact ("window_end", wallclock ())
	fact ("done")
end

-- Starts the engine, opens the session and waits until at least `count` instances have
-- announced a target since; returns whether they did and the identifiers seen, with targets.
function open_and_link (count, seconds)
	start_engine ()
	local start = open_session ()
	local found = {}
	local linked = wait_for_station (function (log)
		local n
		found, n = targets_announced_since (log, start)
		return n >= count
	end, seconds)
	return linked, found
end
