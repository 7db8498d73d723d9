-- Drives Ardour (ardour7-lua) for the Ardour hosting test. What it does is chosen by the
-- environment, and it prints what Ardour shows as lines "KIND|field|field..." for the test
-- script to check:
--   VELQUIST_STEP     probe (parameters and latency on a mono and a stereo track),
--                     save (non-default settings, saved and closed), reopen, or export
--                     (VELQUIST_EXPORT_KIND: tuned, bypassed, host-bypassed, automated or
--                     retuned, into the folder VELQUIST_EXPORT with the preset
--                     VELQUIST_EXPORT_PRESET; the automation's step at VELQUIST_AUTOMATION_AT)
--   VELQUIST_FORMAT   LV2 or VST3
--   VELQUIST_SESSION  the session folder (created by probe and save, read by reopen)

local step = os.getenv ("VELQUIST_STEP")
local format = os.getenv ("VELQUIST_FORMAT")
local folder = os.getenv ("VELQUIST_SESSION")
local lv2_uri = "https://quillmere.example.com/plugins/velquist"

local function emit (...)
	print (table.concat ({ ... }, "|"))
end

local function fail (message)
	emit ("FAIL", message)
	close_session ()
	quit ()
	error (message)
end

-- Waits (pumping nothing: the engine runs in its own thread) until test() holds.
local function wait_until (test, seconds)
	for _ = 1, seconds * 20 do
		if test () then return true end
		sleep (0.05)
	end
	return test ()
end

-- Ardour hands a property (each of the LV2's parameters) to the plug-in through a queue that
-- only the engine's cycles empty, and reads a changed latency back only after one: nothing a
-- run sets or measures counts unless the engine is processing. Waits until it has run `cycles`
-- more cycles; when it runs none (its JACK connection broke, which stops it for good in this
-- run), the run ends as "ENGINE|stopped", which the test script tries again.
local function run_cycles (cycles)
	local block = Session:get_block_size ()
	local from = AudioEngine:processed_samples ()
	local ran = AudioEngine:running () and wait_until (function ()
		return AudioEngine:processed_samples () - from >= cycles * block
	end, 5)
	if not ran then
		emit ("ENGINE", "stopped")
		fail ("Ardour's engine stopped processing (its JACK connection broke)")
	end
end

local function new_velquist ()
	local p
	if format == "LV2" then
		p = ARDOUR.LuaAPI.new_plugin (Session, lv2_uri, ARDOUR.PluginType.LV2, "")
	else
		p = ARDOUR.LuaAPI.new_plugin (Session, "Velquist", ARDOUR.PluginType.VST3, "")
	end
	if p:isnil () then fail ("Ardour finds no " .. format .. " Velquist") end
	return p
end

local function add_track (name, channels)
	local tl = Session:new_audio_track (channels, 2, nil, 1, name,
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	if tl:empty () then fail ("no track " .. name) end
	local t = tl:front ()
	local p = new_velquist ()
	if t:add_processor_by_index (p, 0, nil, true) ~= 0 then fail ("Velquist does not go on " .. name) end
	run_cycles (4)
	return t, p
end

-- Every parameter Ardour lets a user set or automate, by its label: the plug-in's parameters
-- are LV2 properties (patch:writable) or VST3 parameters; the LV2's designated ports
-- (freewheeling, enabled) are Ardour's own business and left out.
local function controls (p)
	local result = {}
	local automatable = p:to_automatable ()
	for param in automatable:all_automatable_params ():iter () do
		local c = automatable:automation_control (param, false)
		local d = c:desc ()
		-- Lua knows no name for Ardour's property automation type: it is every other one here.
		local is_property = param:type () ~= ARDOUR.AutomationType.PluginAutomation
		if format == "VST3" or is_property then
			result[#result + 1] = { label = d.label, control = c, param = param, desc = d }
		end
	end
	return result
end

local function find_control (p, label)
	for _, c in ipairs (controls (p)) do
		if c.label == label then return c.control end
	end
	fail ("no parameter " .. label)
end

-- The labels Ardour offers for a VST3 parameter's steps (the LV2's properties carry none).
local function scale_points (p, c)
	if format ~= "VST3" then return "" end
	local pl = p:to_insert ():plugin (0)
	local _, t = pl:get_parameter_descriptor (c.param:id (), ARDOUR.ParameterDescriptor ())
	local labels = {}
	for label, value in pairs (ARDOUR.LuaAPI.desc_scale_points (t[2])) do
		labels[#labels + 1] = string.format ("%s=%g", label, value)
	end
	table.sort (labels)
	return table.concat (labels, ",")
end

-- A parameter set as a user would: plain values for the LV2's properties, normalised ones
-- for the VST3 (Ardour shows a VST3 parameter from 0 to 1).
local function set (p, label, value)
	find_control (p, label):set_value (value, PBD.GroupControlDisposition.NoGroup)
end

local function engine_start ()
	AudioEngine:set_backend ("JACK", "", "")
end

if step == "probe" then
	engine_start ()
	if not create_session (folder, "probe", 48000) then fail ("no session") end
	emit ("BLOCK", Session:get_block_size ())
	for _, layout in ipairs ({ { "mono", 1 }, { "stereo", 2 } }) do
		local t, p = add_track (layout[1], layout[2])
		local pi = p:to_insert ()
		emit ("IO", layout[1], pi:natural_input_streams ():n_audio (), pi:natural_output_streams ():n_audio ())
		for _, c in ipairs (controls (p)) do
			emit ("PARAM", layout[1], c.label, c.desc.lower, c.desc.upper, c.desc.normal, scale_points (p, c))
		end
		-- The live switch changes the latency; Ardour reads it back while the engine runs.
		local live = find_control (p, "Live Low Latency")
		for _, setting in ipairs ({ { "initial", nil }, { "studio", 0 }, { "live", 1 } }) do
			local wanted
			if setting[2] ~= nil then
				wanted = setting[2] == 0 and 1032 or 632
				live:set_value (setting[2], PBD.GroupControlDisposition.NoGroup)
				wait_until (function () return pi:signal_latency () == wanted end, 4)
				-- A latency that did not change while the engine ran is the plug-in's fault.
				run_cycles (4)
			end
			wait_until (function () return t:signal_latency () == pi:signal_latency () end, 5)
			emit ("LATENCY", layout[1], setting[1], pi:signal_latency (), t:signal_latency ())
		end
	end
	Session:save_state ("", false, false, false, false, false)
	close_session ()
elseif step == "save" then
	engine_start ()
	if not create_session (folder, "state", 48000) then fail ("no session") end
	local t, p = add_track ("vocal", 1)
	local pi = p:to_insert ()
	local map = pi:input_map (0)
	emit ("INPUTS", map:get (ARDOUR.DataType ("audio"), 0), map:get (ARDOUR.DataType ("audio"), 1))
	-- Ardour leaves the second input of a stereo plug-in on a mono track silent, which halves
	-- the voice in Velquist's input sum: the track's one channel goes into both inputs, as
	-- Ardour's pin connections dialog does it.
	map:set (ARDOUR.DataType ("audio"), 1, 0)
	pi:set_input_map (0, map)
	local pl = pi:plugin (0)
	for preset in pl:get_info ():get_presets (false):iter () do emit ("PRESET", preset.label) end
	local preset = pl:preset_by_label ("Hard Tune")
	if not preset or not pl:load_preset (preset) then fail ("Hard Tune does not load") end
	-- Ardour hands a VST3 the program change with the next cycle: a parameter set before it
	-- is applied would be overwritten by the preset.
	sleep (0.5)
	run_cycles (4)
	-- D Dorian, set as a user would.
	if format == "LV2" then
		set (p, "Key Root", 2)
		set (p, "Scale", 8)
	else
		set (p, "Key Root", 2 / 11)
		set (p, "Scale", 8 / 13)
	end
	-- Without the time-varying effects (the doubler's and delay's modulation, the reverb),
	-- whose phase depends on how long the plug-in has run before an export starts.
	for _, label in ipairs ({ "Doubler", "Delay", "Reverb" }) do set (p, label, 0) end
	-- The settings reach the LV2 in the engine's next cycle: the state saved holds them after it.
	sleep (0.5)
	run_cycles (4)
	for _, c in ipairs (controls (p)) do emit ("VALUE", c.label, c.control:get_value ()) end
	Session:save_state ("", false, false, false, false, false)
	close_session ()
elseif step == "reopen" or step == "export" then
	engine_start ()
	if not load_session (folder, "state") then fail ("the session does not open") end
	local t = Session:route_by_name ("vocal")
	if t:isnil () then fail ("no track vocal") end
	local p = t:nth_plugin (0)
	if p:isnil () then fail ("no plug-in on vocal") end
	sleep (0.5)
	run_cycles (4)
	if step == "reopen" then
		for _, c in ipairs (controls (p)) do emit ("VALUE", c.label, c.control:get_value ()) end
		emit ("LATENCY", "vocal", p:to_insert ():signal_latency (), t:signal_latency ())
		Session:save_state ("reopened", false, false, false, false, false)
		close_session ()
		quit ()
		return
	end
	-- One export of the reopened session, changed as VELQUIST_EXPORT_KIND says (one a run:
	-- Ardour 7.3 crashes now and then after an export, whatever the plug-in).
	local kind = os.getenv ("VELQUIST_EXPORT_KIND")
	-- Ardour 7.3 applies a VST3's last preset again when it opens a session, over the edits
	-- made after it (the test's state check shows it): the export starts from the settings
	-- saved.
	for _, label in ipairs ({ "Doubler", "Delay", "Reverb" }) do set (p, label, 0) end
	if kind == "bypassed" then
		-- Velquist's own bypass: the dry voice, delayed by the same latency.
		set (p, "Bypass", 1)
	elseif kind == "host-bypassed" then
		-- Ardour's own bypass, the plug-in's button in the mixer strip: Ardour switches the
		-- LV2's designated "enabled" port or the VST3's bypass parameter.
		local pi = p:to_insert ()
		pi:enable (false)
		sleep (0.5)
		emit ("HOSTBYPASS", tostring (pi:enabled ()), pi:signal_latency (), t:signal_latency ())
	elseif kind == "automated" or kind == "retuned" then
		-- Automation, as drawn in Ardour's lanes, a step at the time given. Character steps
		-- from Clean to Radio with the tuned voice mixed out, so that the chain is the same at
		-- any time and what the character does shows in the export sample for sample. Retune
		-- speed steps from its preset's 0 to 200 ms with the tuned voice in, so that it shows
		-- in the pitch of the notes that glide.
		local step_at = tonumber (os.getenv ("VELQUIST_AUTOMATION_AT"))
		local steps
		if kind == "automated" then
			set (p, "Tune Mix", 0)
			steps = { { "Character", 0, format == "LV2" and 3 or 1 } }
		else
			steps = { { "Retune Speed", 0, format == "LV2" and 200 or 1 } }
		end
		for _, step in ipairs (steps) do
			local c = find_control (p, step[1])
			local list = c:alist ()
			list:clear_list ()
			-- A step at step_at, as a lane set to "Discrete" holds it.
			list:set_interpolation (Evoral.InterpolationStyle.Discrete)
			list:add (Temporal.timepos_t (0), step[2], false, false)
			list:add (Temporal.timepos_t (step_at), step[3], false, false)
			c:set_automation_state (ARDOUR.AutoState.Play)
			emit ("AUTOMATION", step[1], list:eval (Temporal.timepos_t (step_at - 128)),
				list:eval (Temporal.timepos_t (step_at)))
		end
	end
	sleep (0.5)
	run_cycles (4)
	-- The master bus's output, as Ardour's export dialog writes it, over the session range.
	local range = Session:locations ():session_range_location ()
	if not range then fail ("the session has no range") end
	local e = Session:simple_export ()
	e:set_folder (os.getenv ("VELQUIST_EXPORT"))
	e:set_name (kind)
	e:set_range (range:start ():samples (), range:_end ():samples ())
	if not e:set_preset (os.getenv ("VELQUIST_EXPORT_PRESET")) then fail ("no export preset") end
	if not e:run_export () then fail ("the export failed") end
	emit ("EXPORTED", kind, range:start ():samples (), range:_end ():samples ())
	-- Nothing of the export is collected while Ardour may still be tearing it down.
	collectgarbage ("stop")
	close_session ()
end
quit ()
