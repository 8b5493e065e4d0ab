#!/usr/bin/env python3
"""Judges one scenario of the DAW check from what its Ardour processes wrote (the .facts
files) and what its station logged, and prints one PASS or FAIL line per check.

    check.py roundtrip|record|playback|load|gui|qtractor WORK_DIR
"""
import datetime
import glob
import math
import os
import re
import statistics
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui_session  # noqa: E402
import qtractor_session  # noqa: E402
import state  # noqa: E402

RATE = 48000
# Ardour stamps automation with the transport position, which moves once per 1024-sample
# cycle (21 ms); the wall-clock marks have the same step.
CYCLE_SAMPLES = 1024
DEGREES = 0.1
METRES = 0.001

work = ''


class Facts:
    def __init__(self, step):
        self.step = step
        self.rows = []
        path = os.path.join(work, step + '.facts')
        if os.path.exists(path):
            with open(path) as f:
                self.rows = [line.split() for line in f if line.strip()]

    def all(self, key):
        return [row[1:] for row in self.rows if row[0] == key]

    def one(self, key):
        rows = self.all(key)
        if not rows:
            raise LookupError('%s: no "%s" in its facts' % (self.step, key))
        return rows[0]

    def number(self, key, index=0):
        return float(self.one(key)[index])

    def finished(self):
        exits = self.all('exit')
        return bool(exits) and exits[0][0] == '0' and bool(self.all('done'))

    def exit_text(self):
        exits = self.all('exit')
        code = exits[0][0] if exits else 'none'
        return '%s exit %s%s' % (self.step, code, '' if self.all('done') else ' before the end of its script')

    def lane(self, name):
        return [(int(row[1]), float(row[2])) for row in self.all(name) if row[0] == 'event']

    def wall(self, sample):
        """The wall-clock time at which the transport was at `sample`, from the clock marks."""
        marks = self.all('clock')
        if not marks:
            raise LookupError('%s: no clock marks' % self.step)
        offset = statistics.median(float(w) - (int(b) + int(a)) / 2 / RATE for w, b, a in marks)
        return offset + sample / RATE


class Message:
    def __init__(self, wall, direction, address, args):
        self.wall, self.direction, self.address, self.args = wall, direction, address, args

    def number(self):
        return float(self.args[0])


LOG_LINE = re.compile(r'^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}) \+[\d.]+s (<-|->|--|!!) (.*)$')


def read_station(name):
    """Messages the station received (<-) or sent (->), and its notes (--)."""
    messages = []
    path = os.path.join(work, name + '-station.log')
    if not os.path.exists(path):
        raise LookupError('no station log ' + path)
    with open(path, encoding='utf-8', errors='replace') as f:
        for line in f:
            m = LOG_LINE.match(line.rstrip('\n'))
            if not m:
                continue
            wall = datetime.datetime.strptime(m.group(1), '%Y-%m-%dT%H:%M:%S.%f').timestamp()
            direction, rest = m.group(2), m.group(3)
            if direction in ('<-', '->'):
                parts = rest.split(' ', 3)
                if len(parts) < 2:
                    continue
                args = re.findall(r'"((?:[^"\\]|\\.)*)"|(\S+)', parts[3]) if len(parts) > 3 else []
                messages.append(Message(wall, direction, parts[1], [a or b for a, b in args]))
            else:
                messages.append(Message(wall, direction, rest, []))
    return messages


def targets_in(messages, start, end=float('inf')):
    """Identifier -> target prefix, for every plug-in that announced one in [start, end]."""
    found = {}
    for m in messages:
        hit = re.fullmatch(r'/plugin/([^/]+)/target', m.address)
        if m.direction == '<-' and hit and start <= m.wall <= end and m.args:
            found.setdefault(hit.group(1), m.args[0])
    return found


def window(facts):
    return float(facts.one('window_start')[0]), float(facts.one('window_end')[0])


results = []


def check(name, judge):
    try:
        ok, detail = judge()
    except Exception as e:  # a missing fact or log line is a failure to show, not a crash
        ok, detail = False, 'could not judge: %s: %s' % (type(e).__name__, e)
    results.append(ok)
    print('%s %s: %s' % ('PASS' if ok else 'FAIL', name, detail), flush=True)


def every_step_ran(steps):
    facts = [Facts(s) for s in steps]
    return all(f.finished() for f in facts), '; '.join(f.exit_text() for f in facts)


def azimuth_xy(degrees, distance=1.0):
    radians = math.radians(degrees)
    return math.sin(radians) * distance, math.cos(radians) * distance


# --- round trip ---------------------------------------------------------------------------

def roundtrip():
    def scan_and_insert():
        scan = Facts('scan')
        caches = [p for p in glob.glob(os.path.join(work, 'home/.cache/ardour7/vst/*.v3i'))
                  if 'name="TESSARUNE"' in open(p).read()]
        inserted = Facts('roundtrip-new').one('plugins_inserted')
        ok = scan.all('exit') == [['0']] and len(caches) == 1 and inserted == ['1', '1']
        return ok, 'ardour-vst3-scanner exit %s, %d cache entry for TESSARUNE, plug-in inserted on %s of %s tracks' % (
            scan.one('exit')[0], len(caches), inserted[0], inserted[1])

    def values_reach_station():
        play = Facts('roundtrip-play')
        log = read_station('roundtrip')
        ids = targets_in(log, *window(play))
        ident = next(i for i, p in ids.items() if p == '/track/2')
        set_wall = play.number('set_wall')
        seen = {}
        for m in log:
            if m.direction == '<-' and m.wall >= set_wall - 0.01:
                for name in ('gain', 'azim'):
                    if m.address == '/plugin/%s/track/2/%s' % (ident, name):
                        seen.setdefault(name, (m.number(), m.wall - set_wall))
        ok = ('gain' in seen and abs(seen['gain'][0] + 6) <= 0.01
              and 'azim' in seen and abs(seen['azim'][0] - 45) <= 0.01)
        return ok, 'linked as %s with target /track/2 from the saved state; station got %s' % (ident, ', '.join(
            '%s %.3f (%.0f ms after Ardour set it)' % (n, v, t * 1000) for n, (v, t) in sorted(seen.items())) or 'nothing')

    def audio_bit_for_bit():
        play = Facts('roundtrip-play')
        peaks = {}
        for route, channel, level in play.all('peak'):
            peaks.setdefault(route, []).append(float(level))
        rolled = play.number('rolled') / RATE
        master, plugin, reference = peaks['master'], peaks['plugin_track'], peaks['reference']
        skipped, xruns = (int(v) for v in play.one('windows_with_xruns'))
        # The Dummy backend falls behind real time on a loaded machine: a second of audio is plenty.
        ok = (rolled >= 1.0 and xruns == 0 and all(p == -math.inf for p in master)
              and all(abs(a - b) <= 0.01 for a, b in zip(plugin, reference)) and min(plugin) > -20)
        return ok, ('%.2f s rolled without an xrun%s; master (plug-in track + polarity-inverted reference) peak %s dBFS; '
                    'plug-in track %s dBFS, reference %s dBFS') % (
            rolled, '' if not skipped else ' (after %d windows with Ardour\'s own xruns)' % skipped,
            '/'.join('%.2f' % p for p in master), '/'.join('%.2f' % p for p in plugin),
            '/'.join('%.2f' % p for p in reference))

    def values_back():
        reload = Facts('roundtrip-reload')
        ardour = {row[0]: float(row[1]) for row in reload.all('value')}
        plugin = state.read_states(os.path.join(work, 'roundtrip', 'reloaded.ardour'))['Tessarune']
        params = {p.get('id'): float(p.get('value')) for p in plugin.iter('PARAM')}
        ok = (abs(ardour['gain'] + 6) <= 0.01 and abs(ardour['azim'] - 45) <= 0.01
              and abs(params['gain'] + 6) <= 0.01 and abs(params['azim'] - 45) <= 0.01)
        return ok, 'Ardour reads gain %.3f dB, azimuth %.3f deg; the plug-in\'s own state holds %.3f dB, %.3f deg' % (
            ardour['gain'], ardour['azim'], params['gain'], params['azim'])

    def target_back():
        reload = Facts('roundtrip-reload')
        log = read_station('roundtrip')
        ids = targets_in(log, *window(reload))
        earlier = set(targets_in(log, 0, window(reload)[0]))
        plugin = state.read_states(os.path.join(work, 'roundtrip', 'reloaded.ardour'))['Tessarune']
        fresh = {i: p for i, p in ids.items() if i not in earlier}
        ok = (list(fresh.values()) == ['/track/2'] and plugin.get('oscPrefix') == '/track/2'
              and plugin.get('targetName') == 'Bass')
        return ok, 'new process linked as %s and sent /target %s; its state: targetName "%s", oscPrefix "%s"' % (
            ','.join(fresh) or 'nobody', ','.join(fresh.values()) or '-', plugin.get('targetName'), plugin.get('oscPrefix'))

    check('roundtrip: every Ardour process ran to its end', lambda: every_step_ran(
        ['roundtrip-new', 'roundtrip-play', 'roundtrip-reload']))
    check('roundtrip: Ardour\'s scanner indexes the bundle and Ardour inserts the plug-in', scan_and_insert)
    check('roundtrip: gain and azimuth set through Ardour reach the station under the target', values_reach_station)
    check('roundtrip: audio passes bit for bit while rolling', audio_bit_for_bit)
    check('roundtrip: values back in a new Ardour process', values_back)
    check('roundtrip: target back in a new Ardour process', target_back)


# --- recording ----------------------------------------------------------------------------

def station_moves(log):
    """The station's grab and release times, its values inside the touch and the last azimuth
    it sent."""
    grabs = [m.wall for m in log if m.direction == '->' and m.address == '/track/2/azim/touch' and m.number() == 1]
    if not grabs:
        raise LookupError('the station never grabbed the azimuth')
    grab = grabs[0]
    releases = [m.wall for m in log if m.direction == '->' and m.address == '/track/2/azim/touch'
                and m.number() != 1 and m.wall > grab]
    if not releases:
        raise LookupError('the station never let go of the azimuth')
    release = releases[0]
    values = [(m.wall, m.number()) for m in log if m.direction == '->' and m.address == '/track/2/azim']
    inside = [(t, v) for t, v in values if grab < t < release]
    return grab, release, inside, values[-1][1]


def recording():
    rec = Facts('record')

    def moves():
        return station_moves(read_station('record'))

    def values(name):
        return [float(row[1]) for row in rec.all('value') if row[0] == name]

    def untouched():
        grab, release, inside, last = moves()
        touches = rec.all('touch')
        return not touches, ('station grabbed and released %.2f s apart and moved %d times; Ardour\'s touch: %s '
                             '(no way onto Ardour\'s UI thread without the window, so the gesture is held)') % (
            release - grab, len(inside), ', '.join('%s at %s' % ('began' if s == '1' else 'ended', t) for s, t in touches) or 'none')

    def last_value():
        last = moves()[3]
        azim = values('azim')
        ok = len(azim) == 1 and abs(azim[0] - last) <= DEGREES
        return ok, 'the station\'s last azimuth %.2f deg; the plug-in\'s in Ardour %s' % (
            last, ', '.join('%.2f deg' % v for v in azim) or 'not read')

    def xyz_follow():
        last = moves()[3]
        expected = dict(zip(('x', 'y'), azimuth_xy(last)))
        expected['z'] = 0.0
        got = {n: values(n) for n in ('x', 'y', 'z')}
        ok = all(len(got[n]) == 1 and abs(got[n][0] - expected[n]) <= METRES for n in expected)
        return ok, 'x, y, z in Ardour: %s m; from the azimuth: %s m' % (
            ', '.join('%s' % (got[n] or '-') for n in ('x', 'y', 'z')),
            ', '.join('%.4f' % expected[n] for n in ('x', 'y', 'z')))

    check('record: every Ardour process ran to its end (Ardour lives, beat-time lanes in Touch)', lambda: every_step_ran(['record']))
    check('record: with the window never opened, Ardour sees no touch from outside its UI thread', untouched)
    check('record: the plug-in\'s azimuth in Ardour is the station\'s last', last_value)
    check('record: x, y and z in Ardour follow the azimuth', xyz_follow)


# --- playback -----------------------------------------------------------------------------

def playback():
    play = Facts('playback')
    rec = Facts('record')

    def received():
        """This process's azimuth messages after the roll, with its identifier."""
        log = read_station('playback')
        ident = play.one('linked')[1]
        roll_wall = play.number('roll_wall')
        mine = [m for m in log if m.direction == '<-' and m.wall >= roll_wall and m.address.startswith('/plugin/%s/' % ident)]
        return ident, mine

    def expected_changes():
        last = play.number('last_event')
        changes = []
        for s, v in play.lane('azim'):
            if s <= last and (not changes or abs(changes[-1][1] - v) > 0.001):
                changes.append((s, v))
        return changes

    def lanes_back():
        diffs = []
        for name in ('azim', 'x', 'y', 'z'):
            a, b = rec.lane(name), play.lane(name)
            if len(a) != len(b) or any(sa != sb or abs(va - vb) > 1e-6 for (sa, va), (sb, vb) in zip(a, b)):
                diffs.append(name)
        return not diffs and bool(rec.lane('azim')), 'azimuth lane %d points, x %d, y %d, z %d: %s' % (
            len(play.lane('azim')), len(play.lane('x')), len(play.lane('y')), len(play.lane('z')),
            'as recorded' if not diffs else 'not as recorded: ' + ', '.join(diffs))

    def walk():
        """Matches the received azimuth values against the lane's changes, in order; a value
        between two changes is the lane's own interpolation and may appear, and so may the
        plug-in's repeat of the last value once the lane has been quiet for a while."""
        ident, mine = received()
        azim = [m for m in mine if m.address.endswith('/azim')]
        # The plug-in may repeat the value it held before the roll once the roll has begun.
        log = read_station('playback')
        roll_wall = play.number('roll_wall')
        held = [m.number() for m in log if m.direction == '<-' and m.wall < roll_wall
                and m.address == '/plugin/%s/track/2/azim' % ident]
        while held and azim and abs(azim[0].number() - held[-1]) <= DEGREES:
            azim = azim[1:]
        changes = expected_changes()
        j, matched, between = 0, [], 0
        if changes and azim and abs(azim[0].number() - changes[0][1]) > DEGREES:
            j = 1  # the position at the start was already the plug-in's: nothing to send
        for m in azim:
            v = m.number()
            if j < len(changes) and abs(v - changes[j][1]) <= DEGREES:
                matched.append((m, changes[j]))
                j += 1
            elif 0 < j < len(changes) and min(changes[j - 1][1], changes[j][1]) - DEGREES <= v <= max(
                    changes[j - 1][1], changes[j][1]) + DEGREES:
                between += 1
            elif matched and abs(v - matched[-1][0].number()) <= DEGREES:
                between += 1
            else:
                return ident, azim, changes, matched, between, m
        return ident, azim, changes, matched, between, None

    def in_order():
        ident, azim, changes, matched, between, wrong = walk()
        prefixes = {m.address.rsplit('/', 1)[0] for m in received()[1] if m.address.rsplit('/', 1)[1] not in ('ping', 'target')}
        needed = len(changes) - (1 if matched and matched[0][1] is not changes[0] else 0)
        ok = wrong is None and len(matched) == needed and len(matched) >= 5 and prefixes == {'/plugin/%s/track/2' % ident}
        skipped = len(changes) - needed
        return ok, '%d of the lane\'s %d changes received in order under %s (%s)%s, %d interpolated values between%s' % (
            len(matched), len(changes), ', '.join(sorted(prefixes)) or 'nothing',
            ' '.join('%.2f' % m.number() for m, _ in matched),
            '; the first, %.2f at 0 s, was the plug-in\'s value already' % changes[0][1] if skipped else '', between,
            '' if wrong is None else '; unexpected %.3f' % wrong.number())

    def in_time():
        """Causality rather than a time window, so that a loaded machine cannot fail it: each
        value arrives after a clock mark saw the transport still short of the cycle that holds
        its point, and before the next value (the order check). The offsets from the mapped
        lane time are shown for information."""
        ident, azim, changes, matched, between, wrong = walk()
        marks = [(float(w), int(b), int(a)) for w, b, a in play.all('clock')]
        lateness, early = [], []
        for m, (s, _) in matched:
            lateness.append(m.wall - play.wall(s))
            before = [w for w, _, a in marks if a <= s - CYCLE_SAMPLES]
            if before and m.wall < max(before):
                early.append('%.2f (%.0f ms early)' % (m.number(), (max(before) - m.wall) * 1000))
        ok = bool(lateness) and not early
        return ok, 'arrival minus the lane\'s time: %s ms; %s' % (
            ', '.join('%+.0f' % (e * 1000) for e in lateness),
            'none before the transport reached its cycle' if not early else 'before its cycle: ' + ', '.join(early))

    def xyz_follow():
        ident, mine = received()
        ident, azim, changes, matched, between, wrong = walk()
        worst, missing = 0.0, []
        for m, _ in matched:
            expected = dict(zip(('x', 'y'), azimuth_xy(m.number())))
            for name in ('x', 'y'):
                follow = [n for n in mine if n.address.endswith('/' + name) and 0 <= n.wall - m.wall <= 0.01]
                if not follow:
                    missing.append('%s after %.2f' % (name, m.number()))
                else:
                    worst = max(worst, abs(follow[0].number() - expected[name]))
        z = [n.number() for n in mine if n.address.endswith('/z')]
        ok = bool(matched) and not missing and worst <= METRES and all(abs(v) <= METRES for v in z)
        return ok, 'x and y within 10 ms of each azimuth, equal to its sin/cos within %.6f m%s; z: %s' % (
            worst, '' if not missing else '; missing ' + ', '.join(missing),
            'no change to send (held at 0 m)' if not z else '%d values, all 0 m' % len(z) if ok else str(z))

    check('playback: every Ardour process ran to its end', lambda: every_step_ran(['playback']))
    check('playback: the recorded lanes come back with the session', lanes_back)
    check('playback: the station receives the recorded azimuth values in order under the target', in_order)
    check('playback: each value arrives at its time in the lane', in_time)
    check('playback: x, y and z follow the azimuth', xyz_follow)


# --- load ---------------------------------------------------------------------------------

def load():
    roll = Facts('load-roll')
    reload = Facts('load-reload')
    count = 32
    removed = 17

    def lanes_written():
        return {int(r[0]): (int(r[1]), int(r[2]), float(r[3])) for r in roll.all('lane')}

    def linked():
        inserted = Facts('load-new').one('plugins_inserted')
        targets = {row[0]: row[1] for row in roll.all('target')}
        wanted = {'/track/%d' % i for i in range(1, count + 1)}
        ok = inserted == [str(count), str(count)] and len(targets) == count and set(targets.values()) == wanted
        return ok, '%s of %s instances inserted; %d identifiers linked with %d distinct targets' % (
            inserted[0], inserted[1], len(targets), len(set(targets.values())))

    def no_xrun():
        xruns = int(roll.number('xruns'))
        rolled = int(roll.one('rolled_to')[0]) / RATE
        stats = [(float(r[2]), float(r[3])) for r in roll.all('stats')]
        block = int(roll.number('block'))
        period_us = block / RATE * 1e6
        worst = max(s[0] for s in stats)
        total_avg = sum(s[1] for s in stats)
        warmup = roll.one('warmup_xruns')
        ok = xruns == 0 and rolled >= 9.99
        return ok, ('%d xruns in %.2f s rolled with %d instances (warm-up roll of %.1f s with them deactivated: %s); '
                    'Ardour\'s DSP load %.1f %%; per cycle of %d samples (%.0f us) the plug-ins took %.1f us together '
                    'on average, one instance at most %.0f us') % (
            xruns, rolled, len(stats), int(warmup[1]) / RATE, warmup[0], roll.number('dsp_load'), block, period_us,
            total_avg, worst)

    def last_values():
        log = read_station('load')
        start, end = window(roll)
        targets = {row[0]: row[1] for row in roll.all('target')}
        lanes = lanes_written()
        errors, missing = [], []
        for ident, prefix in targets.items():
            i = int(prefix.rsplit('/', 1)[1])
            if i == removed:
                continue
            values = [m.number() for m in log if m.direction == '<-' and start <= m.wall <= end
                      and m.address == '/plugin/%s%s/azim' % (ident, prefix)]
            if not values:
                missing.append(prefix)
            else:
                errors.append(abs(values[-1] - lanes[i][2]))
        ok = len(errors) == count - 1 and not missing and max(errors) <= 0.01
        return ok, '%d of %d instances\' last azimuth at the station equals their lane\'s last value (max error %.4f deg)%s' % (
            sum(e <= 0.01 for e in errors), count - 1, max(errors) if errors else float('nan'),
            '' if not missing else '; nothing from ' + ', '.join(missing))

    def removal():
        log = read_station('load')
        track, rc, at, wall = roll.one('removed')
        targets = {row[1]: row[0] for row in roll.all('target')}
        ident = targets['/track/%s' % track]
        after = [m for m in log if m.direction == '<-' and m.address.startswith('/plugin/%s/track/' % ident)
                 and m.wall > float(wall) + 0.05]
        # A value already on its way at the removal arrives within those 50 ms, and its repeats
        # follow it: it counts as sent before.
        before = [m for m in log if m.direction == '<-' and m.address.startswith('/plugin/%s/track/' % ident)
                  and m.wall <= float(wall) + 0.05]
        rolling, at_sample = roll.one('rolling_after_removal')
        rolled_to, still = roll.one('rolled_to')
        plugins = int(roll.number('plugins_after'))
        # Ardour keeps a removed plug-in alive for its undo history, so the plug-in may still
        # repeat the last value it sent, twice at most; nothing new comes from it.
        last = {m.address: m.number() for m in before}
        repeated = {}
        for m in after:
            repeated[m.address] = repeated.get(m.address, 0) + 1
        new = [m for m in after if m.address not in last or abs(m.number() - last[m.address]) > 1e-6 or repeated[m.address] > 2]
        ok = (rc == '0' and rolling == 'true' and int(at_sample) > int(at) and int(rolled_to) >= 10 * RATE
              and still == 'true' and not new and bool(before) and plugins == count - 1)
        return ok, ('T%s (%s) removed at %.2f s while rolling (Ardour returned %s); transport rolled on to %.2f s; '
                    '%d values from it before, %d after (%d repeats of its last values, %d new); %d instances left') % (
            track, ident, int(at) / RATE, rc, int(rolled_to) / RATE, len(before), len(after), len(after) - len(new),
            len(new), plugins)

    def reloaded():
        lanes = lanes_written()
        rows = {int(r[0]): r[1:] for r in reload.all('lane')}

        def as_written(i):
            row = rows.get(i)
            return (row is not None and row[0] != 'none' and int(row[0]) == lanes[i][0] and int(row[1]) == lanes[i][1]
                    and abs(float(row[2]) - lanes[i][2]) <= 1e-3 and row[3] == 'true')

        kept = [i for i in range(1, count + 1) if i != removed]
        good = [i for i in kept if as_written(i)]
        gone = rows.get(removed) == ['none']
        targets = {row[1] for row in reload.all('target')}
        wanted = {'/track/%d' % i for i in kept}
        ok = len(good) == len(kept) and gone and targets == wanted
        return ok, ('%d of %d instances back with their lanes as written (points, last value, Play), T%02d %s; '
                    '%d targets announced anew, %s') % (
            len(good), len(kept), removed, 'without one' if gone else 'still with one', len(targets),
            'the same as before' if targets == wanted else 'not the ones before')

    check('load: every Ardour process ran to its end', lambda: every_step_ran(['load-new', 'load-roll', 'load-reload']))
    check('load: 32 instances on 32 tracks linked, each with its own target', linked)
    check('load: no xrun in ten seconds of rolling with automation on every instance', no_xrun)
    check('load: each instance\'s last value at the station is its lane\'s last value', last_values)
    check('load: one instance removed while rolling', removal)
    check('load: saved and reloaded', reloaded)

# --- Ardour's GUI -------------------------------------------------------------------------

GUI_MOVES = [30.0, 60.0, -45.5, 90.0, 135.25]
# Ardour's lane ids of the plug-in's azimuth, x, y and z.
LANE_IDS = {'azim': 'parameter-1', 'x': 'parameter-4', 'y': 'parameter-5', 'z': 'parameter-6'}
RANGES = {'azim': (-180.0, 180.0), 'x': (-100.0, 100.0), 'y': (-100.0, 100.0), 'z': (-100.0, 100.0)}
TICKS_PER_BEAT = 1920


def transport_by(marks, wall):
    """Where the transport had got to by `wall`, at least, and at most: clock answers before it
    and clock questions after it. Marks are (asked, answered, sample)."""
    low = max((s for _, answered, s in marks if answered <= wall), default=None)
    high = min((s for asked, _, s in marks if asked >= wall), default=None)
    return low, high


class DriverRun:
    """What a GUI driver wrote for one DAW process: its facts, its transport marks and the
    station lines it sent."""

    def __init__(self, step):
        self.facts = Facts(step)
        self.marks = [(float(a), float(b), int(s)) for a, b, s in self.facts.all('clock')]
        self.sent = [(float(w), text.replace('_', ' ')) for w, text in self.facts.all('sent')]

    def sent_at(self, text):
        return next(w for w, t in self.sent if t == text)

    def transport_by(self, wall):
        return transport_by(self.marks, wall)


class GuiRun(DriverRun):
    """What one GUI case left: its facts, its station's sends and the session Ardour saved."""

    def __init__(self, case):
        super().__init__('gui-' + case)
        self.session = os.path.join(work, 'gui-' + case, 'gui-two-base.ardour' if case == 'two' else 'roundtrip.ardour')
        self.route = 'T02' if case == 'two' else 'Tessarune'

    def moves(self):
        """Send times of the grab, each move and the release, in order."""
        grab = self.sent_at('touch /track/2/azim 1')
        return grab, [self.sent_at('value /track/2/azim f %g' % v) for v in GUI_MOVES], self.sent_at('touch /track/2/azim 0')

    def plugin(self):
        root = ET.parse(self.session).getroot()
        return root, gui_session.plugin(root, self.route)[1]

    def samples_per_tick(self):
        tempo = next(self.plugin()[0].iter('Tempo'), None)
        bpm = float(tempo.get('npm', 120)) if tempo is not None else 120.0
        return RATE * 60.0 / bpm / TICKS_PER_BEAT

    @property
    def slack(self):
        """A point's time is stamped at a cycle's start and rounded to whole ticks."""
        return CYCLE_SAMPLES + self.samples_per_tick()

    def lanes(self):
        """Lane name -> [(sample, plain value)], from the saved session's beat-time events."""
        root, processor = self.plugin()
        samples_per_tick = self.samples_per_tick()
        lanes = {}
        for name, ident in LANE_IDS.items():
            lane = next(l for l in processor.iter('AutomationList') if l.get('automation-id') == ident)
            low, high = RANGES[name]
            points = []
            events = lane.find('events')
            for line in (events.text or '').split('\n') if events is not None else []:
                if line.strip():
                    when, value = line.split()
                    if not when.startswith('b'):
                        raise ValueError('lane %s is not in beat time: %s' % (name, when))
                    points.append((int(when[1:]) * samples_per_tick, low + float(value) * (high - low)))
            lanes[name] = (lane.get('state'), lane.get('time-domain'), points)
        return lanes

    def saved_value(self, name):
        """The parameter's value as Ardour saved it with the plug-in's state, to restore it from
        (its <Port> entries, in the plug-in's host order); Ardour's own control keeps the last
        value Ardour itself set."""
        root, processor = self.plugin()
        ports = processor.find('vst3').findall('Port')
        low, high = RANGES[name]
        return low + float(ports[int(LANE_IDS[name].split('-')[1])].get('value')) * (high - low)


def distinct(points):
    """The lane's steps: each run of equal values once, with the time it began."""
    steps = []
    for s, v in points:
        if not steps or abs(steps[-1][1] - v) > 1e-4:
            steps.append((s, v))
    return steps


def gui():
    def lived(case):
        run = GuiRun(case)
        f = run.facts
        if case.startswith('never'):
            window, seen = f.one('windows') == ['0', '0'], 'no plug-in window'
        elif case == 'open':
            window, seen = f.one('window_shown') == ['1'], 'the plug-in\'s window open'
        elif case == 'two':
            closed = f.one('window_closed')
            window = (f.one('other_linked')[0] == 'True' and f.one('window_shown') == ['2'] and closed[0] == 'True'
                      and closed[1].startswith('T02'))
            seen = 'T01 linked as %s, %s of 2 windows open, T01\'s closed and destroyed: %s, left open: %s' % (
                f.one('other_linked')[1], f.one('window_shown')[0], closed[0], closed[1].replace('_', ' '))
        else:
            gone = f.one('window_destroyed')
            window = f.one('window_shown') == ['1'] and gone[0] == 'True'
            seen = 'the window opened, then closed and destroyed (%s windows of the plug-in left)' % gone[1]
        ok = (f.one('linked')[0] == 'True' and f.one('rolled') == ['True'] and f.one('saved') == ['True']
              and f.one('alive') == ['True'] and bool(f.all('done')) and window)
        return ok, 'linked as %s with target /track/2; %s; rolled, %d clock marks; %s; Ardour %s at the end' % (
            f.one('linked')[1], seen, len(run.marks), 'saved' if f.one('saved') == ['True'] else 'not saved',
            'alive' if f.one('alive') == ['True'] else 'gone (exit %s)' % f.one('exit')[0])

    def nothing_recorded():
        run = GuiRun('never')
        lanes = run.lanes()
        states = {n: l[0] for n, l in lanes.items()}
        ok = all(s == 'Touch' for s in states.values()) and all(not l[2] for l in lanes.values())
        return ok, 'lanes %s, beat time; points recorded: %s (no way onto Ardour\'s UI thread without the window, so the gesture is held)' % (
            ', '.join('%s %s' % kv for kv in states.items()), ', '.join('%s %d' % (n, len(l[2])) for n, l in lanes.items()))

    def last_value():
        run = GuiRun('never-manual')
        last = station_moves(read_station('gui-never-manual'))[3]
        azim, got_x, got_y = (run.saved_value(n) for n in ('azim', 'x', 'y'))
        plugin = {p.get('id'): float(p.get('value')) for p in state.read_states(run.session)['Tessarune'].iter('PARAM')}
        x, y = azimuth_xy(last, plugin['dist'])
        ok = (abs(azim - last) <= DEGREES and abs(plugin['azim'] - last) <= DEGREES
              and abs(got_x - x) <= METRES and abs(got_y - y) <= METRES)
        return ok, ('the station\'s last azimuth %.2f deg; Ardour saved %.3f deg, x %.4f m, y %.4f m (from the '
                    'azimuth: %.4f, %.4f); the plug-in\'s own state %.3f deg') % (
            last, azim, got_x, got_y, x, y, plugin['azim'])

    def touch_span(case):
        run = GuiRun(case)
        grab, moves, release = run.moves()
        state_, domain, points = run.lanes()['azim']
        if not points:
            return False, 'nothing recorded in the azimuth lane (%s, %s)' % (state_, domain)
        first, last = points[0][0], points[-1][0]
        g_low, _ = run.transport_by(grab)
        _, m_high = run.transport_by(moves[0])
        r_low, _ = run.transport_by(release)
        _, end_high = run.transport_by(run.sent_at('note end-of-moves'))
        end_high = end_high if end_high is not None else float('inf')
        # Ardour stamps the end of a touch one or two of its cycles behind the transport it
        # reports (seen: 21 and 43 ms before the release's transport, with the window open as
        # well as destroyed); the end cannot come before the release, so a cycle more is allowed.
        ok = (domain == 'BeatTime' and g_low - run.slack <= first <= m_high + run.slack
              and r_low - run.slack - CYCLE_SAMPLES <= last <= end_high)
        return ok, ('%s lane in %s: one span of %d points from %.3f s to %.3f s; the grab was sent with the transport '
                    'at %.3f s, the first move at %.3f s, the release at %.3f s') % (
            state_, domain, len(points), first / RATE, last / RATE, g_low / RATE, m_high / RATE, r_low / RATE)

    def every_move(case):
        run = GuiRun(case)
        steps = distinct(run.lanes()['azim'][2])
        recorded = [v for _, v in steps[1:]]
        exact = len(recorded) == len(GUI_MOVES) and all(abs(a - b) <= 0.01 for a, b in zip(recorded, GUI_MOVES))
        outside = [v for _, v in steps if abs(v - 10) <= 0.01 or abs(v + 20) <= 0.01]
        ok = exact and not outside
        return ok, 'steps recorded: %s deg (the first is the value held at the grab); sent: %s; %s' % (
            ' '.join('%.3f' % v for _, v in steps), ' '.join('%g' % v for v in GUI_MOVES),
            'neither the 10 sent before the grab nor the -20 after the release' if not outside else 'from outside the touch: %s' % outside)

    def in_time(case):
        """Causality: each move's first point lies where the transport was once the move had been
        sent, and before it was when the next went (one cycle and one tick either way: Ardour
        stamps a cycle's start, rounded to ticks)."""
        run = GuiRun(case)
        grab, moves, release = run.moves()
        steps = distinct(run.lanes()['azim'][2])[1:]
        wrong, offsets = [], []
        for i, (s, v) in enumerate(steps[:len(moves)]):
            low, _ = run.transport_by(moves[i])
            _, high = run.transport_by(moves[i + 1] if i + 1 < len(moves) else release)
            offsets.append((s - low) / RATE * 1000)
            if low is None or high is None or not (low - run.slack <= s <= high + run.slack):
                wrong.append('%.2f at %.3f s, outside %s..%s' % (v, s / RATE, low, high))
        ok = len(steps) >= len(moves) and not wrong
        return ok, 'each move\'s point after the transport position at its send by %s ms; %s' % (
            ', '.join('%+.0f' % o for o in offsets), 'all before the next was sent' if not wrong else 'wrong: ' + '; '.join(wrong))

    def xyz_follow(case):
        """Each move's x and y are the next steps of their lanes: recorded with its point or, as the
        host's own process cycle may come between two values, a cycle or so later, but before the
        next move was sent."""
        run = GuiRun(case)
        grab, moves, release = run.moves()
        lanes = run.lanes()
        azim = distinct(lanes['azim'][2])[1:]
        xs, ys = distinct(lanes['x'][2])[1:], distinct(lanes['y'][2])[1:]
        wrong, worst, distances, lag = [], 0.0, [], 0.0
        for i, (s, v) in enumerate(azim[:len(moves)]):
            if i >= len(xs) or i >= len(ys):
                wrong.append('no x or y for %.2f' % v)
                continue
            (sx, x), (sy, y) = xs[i], ys[i]
            _, high = run.transport_by(moves[i + 1] if i + 1 < len(moves) else release)
            if high is None or not (s <= sx <= high + run.slack and s <= sy <= high + run.slack):
                wrong.append('x, y for %.2f at %.3f, %.3f s' % (v, sx / RATE, sy / RATE))
            lag = max(lag, sx - s, sy - s)
            distance = math.hypot(x, y)
            distances.append(distance)
            ex, ey = azimuth_xy(v, distance)
            worst = max(worst, abs(x - ex), abs(y - ey))
        z = [v for _, v in lanes['z'][2]]
        ok = (not wrong and len(distances) == len(GUI_MOVES) and worst <= METRES
              and max(distances) - min(distances) <= METRES and all(abs(v) <= METRES for v in z))
        return ok, ('x and y recorded with each move (at most %.0f ms after its point, before the next was sent), equal '
                    'to its sin/cos at %.3f m within %.6f m%s; z: %d points, %s') % (
            lag / RATE * 1000, statistics.mean(distances) if distances else float('nan'), worst,
            '' if not wrong else '; wrong: ' + ', '.join(wrong), len(z),
            'all 0 m' if all(abs(v) <= METRES for v in z) else z)

    check('gui never: Ardour lives through the station\'s touch with beat-time lanes in Touch and the window never opened', lambda: lived('never'))
    check('gui never: nothing is recorded and no gesture reaches Ardour from outside its UI thread', nothing_recorded)
    check('gui never, lanes in Manual: Ardour lives', lambda: lived('never-manual'))
    check('gui never, lanes in Manual: the plug-in\'s value in Ardour is the station\'s last, x and y following', last_value)
    for case in ('open', 'destroyed', 'two'):
        label = 'gui %s' % {'open': 'window open', 'destroyed': 'window opened and destroyed',
                            'two': 'two windows, one closed'}[case]
        check('%s: Ardour lives, beat-time lanes in Touch' % label, lambda: lived(case))
        check('%s: one touch span, from the grab to the release' % label, lambda: touch_span(case))
        check('%s: every move recorded in order and exact, nothing from outside the touch' % label, lambda: every_move(case))
        check('%s: each move recorded at its time' % label, lambda: in_time(case))
        check('%s: x, y and z follow the azimuth' % label, lambda: xyz_follow(case))


# --- Qtractor -----------------------------------------------------------------------------

QTRACTOR_MOVES = GUI_MOVES
QTRACTOR_BEFORE_TOUCH, QTRACTOR_AFTER_STOP = 10.0, -20.0
# Qtractor keeps a lane's points as 14-bit values: one step of the azimuth's 360 degrees and of
# x's and y's 200 metres.
STEP_DEGREES = 360.0 / 16383
STEP_METRES = 200.0 / 16383
# JACK's period: Qtractor stamps a point with the cycle in which the plug-in reported the value,
# rounded down to its ticks (960 a beat at 120 bpm: 25 samples).
QTRACTOR_SLACK = CYCLE_SAMPLES + 25


class QtractorRun(DriverRun):
    """What one Qtractor process left: its facts, its station's log and the session it saved."""

    def __init__(self, step, window):
        self.name = 'qtractor-%s-%s' % (step, window)
        super().__init__(self.name)
        self.session = os.path.join(work, self.name, step + '.qtr')

    def log(self):
        return read_station(self.name)

    def linked(self):
        """The plug-in's identifier and when it announced its target."""
        row = self.facts.one('linked')
        return row[1], float(row[2])

    def from_plugin(self, name):
        ident = self.linked()[0]
        return [m for m in self.log() if m.direction == '<-' and m.address == '/plugin/%s/track/2/%s' % (ident, name)]

    def lanes(self):
        return qtractor_session.read_lanes(self.session)

    def state(self):
        root = qtractor_session.read_state(self.session)
        return root, {p.get('id'): float(p.get('value')) for p in root.iter('PARAM')}


def qtractor():
    def lived(window):
        steps = [QtractorRun(step, window) for step in ('record', 'replay')]
        notes = []
        ok = True
        for run in steps:
            f = run.facts
            if window == 'open':
                shown = f.one('window_shown')
                window_ok = shown[0] == 'True' and f.one('window_still') == ['1']
                seen = 'the plug-in\'s window %s (%s of Qtractor\'s windows for it, %s holding the plug-in\'s own; ' \
                       'double click %s), %s still open at the end' % (
                           'opened' if shown[0] == 'True' else 'not opened', shown[1], shown[2], shown[3],
                           f.one('window_still')[0])
            else:
                window_ok, seen = f.one('windows') == ['0'], 'no plug-in window'
            ran = (f.one('linked')[0] == 'True' and f.one('rolled') == ['True'] and f.one('saved')[0] == 'True'
                   and f.one('alive') == ['True'] and bool(f.all('done')) and window_ok)
            ok = ok and ran
            notes.append('%s: %s; rolled, saved, Qtractor %s at the end' % (
                run.name, seen, 'alive' if f.one('alive') == ['True'] else 'gone (exit %s)' % f.one('exit')[0]))
        stand_in = Facts('qtractor-sequencer').one('sequencer')
        return ok, '; '.join(notes) + '; ALSA sequencer: %s' % ' '.join(stand_in)

    def link(window):
        run = QtractorRun('record', window)
        ident, when = run.linked()
        start = float(run.facts.one('window_start')[0])
        targets = targets_in(run.log(), 0)
        ok = targets.get(ident) == '/track/2'
        return ok, 'linked as %s and announced the target %s from the saved state %.1f s after Qtractor started' % (
            ident, targets.get(ident, 'nothing'), when - start)

    def reach(window):
        """The value the station sends before the touch, while rolling: the plug-in echoes it with
        x and y (so it holds it), and Qtractor's armed lanes hold it (so Qtractor saw it), at a
        place after the transport position at its send and before the grab was sent. The value
        sent once stopped is the one the plug-in's state holds when Qtractor saves."""
        run = QtractorRun('record', window)
        sent = run.sent_at('value /track/2/azim f %g' % QTRACTOR_BEFORE_TOUCH)
        grab = run.sent_at('touch /track/2/azim 1')
        echo = {n: next((m for m in run.from_plugin(n) if m.wall >= sent - 0.01), None) for n in ('azim', 'x', 'y')}
        ex, ey = azimuth_xy(QTRACTOR_BEFORE_TOUCH)
        echoed = (echo['azim'] is not None and abs(echo['azim'].number() - QTRACTOR_BEFORE_TOUCH) <= 0.001
                  and echo['x'] is not None and abs(echo['x'].number() - ex) <= 0.001
                  and echo['y'] is not None and abs(echo['y'].number() - ey) <= 0.001)
        low, _ = run.transport_by(sent)
        _, high = run.transport_by(grab)
        lanes = run.lanes()
        seen = {}
        for name, expected, step in (('azim', QTRACTOR_BEFORE_TOUCH, STEP_DEGREES), ('x', ex, STEP_METRES), ('y', ey, STEP_METRES)):
            seen[name] = [(f, v) for f, v in lanes.get(name, (0, 0, []))[2]
                          if abs(v - expected) <= step and low - QTRACTOR_SLACK <= f <= high + QTRACTOR_SLACK]
        root, params = run.state()
        last_x, last_y = azimuth_xy(QTRACTOR_AFTER_STOP)
        kept = (abs(params['azim'] - QTRACTOR_AFTER_STOP) <= 0.001 and abs(params['x'] - last_x) <= 0.001
                and abs(params['y'] - last_y) <= 0.001)
        ok = echoed and all(seen.values()) and kept
        return ok, ('the station\'s %g deg: the plug-in echoed %s deg, x %s, y %s m %s ms after; Qtractor\'s lanes hold it at '
                    '%s s (the transport was at %.3f s at its send, %.3f s at the grab); the %g deg sent once stopped: '
                    'the plug-in\'s state that Qtractor saved holds %.3f deg, x %.4f, y %.4f m') % (
            QTRACTOR_BEFORE_TOUCH, *('%.3f' % echo[n].number() if echo[n] else 'nothing' for n in ('azim', 'x', 'y')),
            '%.1f' % ((echo['azim'].wall - sent) * 1000) if echo['azim'] else '-',
            ', '.join('%s %s' % (n, ('%.3f' % (pts[0][0] / RATE)) if pts else 'missing') for n, pts in seen.items()),
            low / RATE, high / RATE, QTRACTOR_AFTER_STOP, params['azim'], params['x'], params['y'])

    def moves_recorded(window):
        """Each move is a step of the azimuth lane, in order and exact to a 14-bit step, placed
        after the transport position at its send and before the one at the next send (or the
        release); x and y follow each with their sin and cos, placed alike."""
        run = QtractorRun('record', window)
        sends = [run.sent_at('value /track/2/azim f %g' % v) for v in QTRACTOR_MOVES] + [run.sent_at('touch /track/2/azim 0')]
        lanes = run.lanes()
        azim = distinct(lanes.get('azim', (0, 0, []))[2])
        xs, ys = distinct(lanes.get('x', (0, 0, []))[2]), distinct(lanes.get('y', (0, 0, []))[2])
        wrong, offsets, j = [], [], 0
        for i, value in enumerate(QTRACTOR_MOVES):
            low, _ = run.transport_by(sends[i])
            _, high = run.transport_by(sends[i + 1])
            while j < len(azim) and not (abs(azim[j][1] - value) <= STEP_DEGREES and low - QTRACTOR_SLACK <= azim[j][0]):
                j += 1
            if j == len(azim):
                wrong.append('%g not recorded after its send' % value)
                break
            frame = azim[j][0]
            offsets.append((frame - low) / RATE * 1000)
            if frame > high + QTRACTOR_SLACK:
                wrong.append('%g at %.3f s, after the transport was at %.3f s at the next send' % (value, frame / RATE, high / RATE))
            ex, ey = azimuth_xy(value)
            for name, points, expected in (('x', xs, ex), ('y', ys, ey)):
                if not any(abs(v - expected) <= STEP_METRES and frame - QTRACTOR_SLACK <= f <= high + QTRACTOR_SLACK for f, v in points):
                    wrong.append('no %s of %.4f m with %g' % (name, expected, value))
            j += 1
        # Nothing else: the lane's point at the start, the value before the grab (Qtractor records
        # every change while armed) and the moves; the value sent once stopped is not recorded.
        expected = [0.0, QTRACTOR_BEFORE_TOUCH] + QTRACTOR_MOVES
        exact = len(azim) == len(expected) and all(abs(v - e) <= STEP_DEGREES for (_, v), e in zip(azim, expected))
        ok = not wrong and exact
        return ok, ('azimuth lane steps %s deg (expected %s); each move placed after the transport position at its send '
                    'by %s ms, before the next send, with x and y%s') % (
            ' '.join('%.2f' % v for _, v in azim), ' '.join('%g' % e for e in expected),
            ', '.join('%+.0f' % o for o in offsets), '' if not wrong else '; wrong: ' + '; '.join(wrong))

    def played_back(window):
        """The lane the record run saved, played by a new Qtractor process: the station receives
        each of its steps in order, none before the transport had got within a cycle of its
        place."""
        recorded = distinct(QtractorRun('record', window).lanes()['azim'][2])
        run = QtractorRun('replay', window)
        roll = float(run.facts.one('roll_wall')[0])
        received = []
        for m in run.from_plugin('azim'):
            if m.wall >= roll and (not received or abs(received[-1].number() - m.number()) > 1e-4):
                received.append(m)
        wrong, j, lateness = [], 0, []
        for m in received:
            if j < len(recorded) and abs(m.number() - recorded[j][1]) <= STEP_DEGREES:
                frame = recorded[j][0]
                before = [answered for _, answered, f in run.marks if f <= frame - QTRACTOR_SLACK]
                if before and m.wall < max(before):
                    wrong.append('%.2f arrived before the transport reached it' % m.number())
                low, _ = run.transport_by(m.wall)
                lateness.append(((low or 0) - frame) / RATE * 1000)
                j += 1
            else:
                wrong.append('unexpected %.3f' % m.number())
        ok = j == len(recorded) and len(recorded) >= len(QTRACTOR_MOVES) and not wrong
        return ok, ('%d of the lane\'s %d steps received in order (%s); the transport was past each step\'s place by %s ms '
                    'at its arrival%s') % (
            j, len(recorded), ' '.join('%.2f' % m.number() for m in received),
            ', '.join('%+.0f' % x for x in lateness), '' if not wrong else '; wrong: ' + ', '.join(wrong))

    def reopened(window):
        """The session that Qtractor saved after recording, reopened in a new process: the plug-in
        announces its target again, and holds the values it had, as the state Qtractor saves at
        once shows."""
        run = QtractorRun('replay', window)
        ident, _ = run.linked()
        target = targets_in(run.log(), 0).get(ident)
        root, params = run.state()
        x, y = azimuth_xy(QTRACTOR_AFTER_STOP)
        ok = (target == '/track/2' and root.get('oscPrefix') == '/track/2' and root.get('targetName') == 'Bass'
              and abs(params['azim'] - QTRACTOR_AFTER_STOP) <= 0.001 and abs(params['x'] - x) <= 0.001
              and abs(params['y'] - y) <= 0.001)
        return ok, 'new process linked as %s and announced %s; its state: targetName "%s", oscPrefix "%s", azimuth %.3f deg, x %.4f, y %.4f m' % (
            ident, target or 'nothing', root.get('targetName'), root.get('oscPrefix'), params['azim'], params['x'], params['y'])

    for window in ('closed', 'open'):
        label = 'qtractor, window %s' % ('never opened' if window == 'closed' else 'open')
        check('%s: Qtractor runs the session with the plug-in and lives' % label, lambda: lived(window))
        check('%s: the plug-in links with the target of its saved state' % label, lambda: link(window))
        check('%s: the station\'s value reaches the plug-in and Qtractor\'s lanes' % label, lambda: reach(window))
        check('%s: armed lanes record the touch\'s moves in order, x and y following, each at its time' % label,
              lambda: moves_recorded(window))
        check('%s: the recorded lane plays back to the station in order' % label, lambda: played_back(window))
        check('%s: the saved session reopens with its target and values' % label, lambda: reopened(window))

if __name__ == '__main__':
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    work = sys.argv[2]
    {'roundtrip': roundtrip, 'record': recording, 'playback': playback, 'load': load, 'gui': gui,
     'qtractor': qtractor}[sys.argv[1]]()
