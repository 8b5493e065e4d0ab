#!/usr/bin/python3
"""Runs one Qtractor process of the DAW check: Xvfb, a JACK server on its dummy backend, the
simulated station and Qtractor on a session file, all inside the caller's network namespace.
The station's moves are typed into its stdin; Qtractor's transport is driven, and its position
sampled, through JACK's transport; the plug-in's window is opened through X, as a user would;
the session is saved with SIGUSR1, which Qtractor takes for File > Save. Writes what it saw as
facts for check.py.

    qtractor_drive.py record|replay closed|open WORK_DIR SESSION_FILE STATION_SIM [SEQ_STAND_IN]

record: the plug-in links with the target of its saved state; with the transport rolling and
the azimuth, x and y lanes armed, the station plays its part of the Ardour GUI cases (a value,
a grab, five moves, the release, and once stopped one more value); Qtractor saves.
replay: the session Qtractor saved, reopened with the azimuth lane set to play: the plug-in
links again with its target, Qtractor saves at once (the values it holds), then rolls through
the lane.

Needs Debian's python3-jack-client, so it runs under /usr/bin/python3.
"""
import os
import re
import signal
import subprocess
import sys
import time

import jack

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_drive import drive, start_xvfb, windows_named  # noqa: E402
from gui_drive import Run as ArdourRun  # noqa: E402

RATE = 48000
PERIOD = 1024
PLUGIN_WINDOW = 'TESSARUNE - Tessarune'
# Where Qtractor 0.9.31 draws the plug-in in the track's list, in its default layout on a fresh
# configuration.
PLUGIN_ITEM = (185, 180)


def child_windows(display, window):
    tree = subprocess.run(['xwininfo', '-tree', '-id', str(window)], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True).stdout
    found = re.search(r'^\s*(\d+) child', tree, re.M)
    return int(found.group(1)) if found else 0


class Run(ArdourRun):
    """Reuses the Ardour driver's facts, station and waiting; the clock is JACK's transport."""

    def __init__(self, step, window, work, session_file, station_sim, stand_in):
        super().__init__(step, work, session_file, station_sim)
        self.step, self.window, self.stand_in = 'qtractor-%s-%s' % (step, window), window, stand_in
        self.kind = step
        self.facts = os.path.join(work, self.step + '.facts')
        self.station_log = os.path.join(work, self.step + '-station.log')
        self.server = 'tessarune-daw-check-%d' % os.getpid()
        self.client = None

    # The Ardour driver's waits stop early when its DAW process has ended.
    @property
    def ardour(self):
        return self.qtractor

    @ardour.setter
    def ardour(self, process):
        self.qtractor = process

    def mark(self):
        """(wall before asking, wall at the answer, transport frame): JACK answers at once with
        the position of the current cycle."""
        if self.rolling:
            asked = time.time()
            frame = self.client.transport_frame
            m = (asked, time.time(), frame)
            self.marks.append(m)
            self.fact('clock', *m)

    def start_jack(self, env):
        self.spawn(['jackd', '--no-realtime', '-d', 'dummy', '-r', str(RATE), '-p', str(PERIOD)], env=env,
                   stdout=open(os.path.join(self.work, self.step + '-jackd.out'), 'w'), stderr=subprocess.STDOUT)
        deadline = time.time() + 30
        while self.client is None:
            try:
                self.client = jack.Client('daw-check', no_start_server=True, servername=self.server)
            except jack.JackError:
                if time.time() > deadline:
                    raise
                time.sleep(0.2)

    def open_window(self, display):
        """The plug-in's own window, opened as a user would: Qtractor opens it on a double click
        on the plug-in in the track (its default; the other choice opens its own form of the
        parameters). A click that came while Qtractor was still busy with the session is tried
        again. The window is Qtractor's, titled after the plug-in and track, and holds the
        plug-in's own X window, which the form would not."""
        env = dict(os.environ, DISPLAY=display)
        shown = []
        for attempt in range(1, 6):
            subprocess.run(['xdotool', 'mousemove', str(PLUGIN_ITEM[0]), str(PLUGIN_ITEM[1]), 'click', '--repeat', '2',
                            '--delay', '80', '1'], env=env, check=False)
            shown = self.wait_for(lambda: windows_named(display, PLUGIN_WINDOW, True), 5) or []
            if shown:
                break
        embedded = [w for w in shown if child_windows(display, w) > 0]
        self.fact('window_shown', len(embedded) == 1 and len(shown) == 1, len(shown), len(embedded), attempt)

    def roll(self):
        self.client.transport_frame = 0
        self.client.transport_start()
        self.rolling = True
        rolled = self.wait_for(lambda: self.marks and self.marks[-1][2] > 0, 20, poll=0.02)
        self.fact('rolled', bool(rolled))

    def stop_rolling(self):
        self.mark()
        self.rolling = False
        self.client.transport_stop()

    def save(self):
        before = os.stat(self.session_file).st_mtime_ns
        self.qtractor.send_signal(signal.SIGUSR1)
        saved = self.wait_for(lambda: os.stat(self.session_file).st_mtime_ns != before, 60)
        # Written in one go, but the curve file beside it may follow: give both a moment.
        time.sleep(1.0)
        self.fact('saved', bool(saved), time.time())

    def run(self):
        self.xvfb, display = start_xvfb(self.work)
        env = dict(os.environ, DISPLAY=display, JACK_DEFAULT_SERVER=self.server)
        self.start_jack(env)
        station = self.spawn([self.station_sim, '--log', self.station_log, '--duration', '900',
                              '--targets', 'Kick=/track/1,Bass=/track/2'], stdin=subprocess.PIPE, text=True,
                             stdout=open(os.path.join(self.work, self.step + '-station.out'), 'w'),
                             stderr=subprocess.STDOUT)
        self.station_in = station.stdin
        qtractor_env = dict(env, LD_PRELOAD=self.stand_in) if self.stand_in else env
        # In the session's folder, where Qtractor's crash-recovery auto-save lands too.
        self.qtractor = self.spawn(['qtractor', self.session_file], env=qtractor_env, stdin=subprocess.DEVNULL,
                                   cwd=os.path.dirname(self.session_file),
                                   stdout=open(os.path.join(self.work, self.step + '.out'), 'w'),
                                   stderr=subprocess.STDOUT)
        self.fact('window_start', time.time())

        linked = self.wait_for(lambda: self.station_says(r'<- \S+ /plugin/(\S+)/target ,s "/track/2"'), 120)
        self.fact('linked', bool(linked), linked.group(1) if linked else '-', time.time())
        if not linked:
            return
        if self.window == 'open':
            self.open_window(display)
        else:
            self.fact('windows', len(windows_named(display, PLUGIN_WINDOW, False)))

        if self.kind == 'record':
            self.roll()
            self.hold(1.0)
            self.station_touch(self.stop_rolling)
            self.save()
        else:
            self.save()
            self.fact('roll_wall', time.time())
            self.roll()
            self.wait_for(lambda: self.marks and self.marks[-1][2] > 6 * RATE, 60, poll=0.02)
            self.stop_rolling()
            time.sleep(1.0)

        if self.window == 'open':
            self.fact('window_still', len(windows_named(display, PLUGIN_WINDOW, True)))
        self.fact('alive', self.qtractor.poll() is None)
        self.fact('window_end', time.time())
        self.fact('done')

    def stop(self):
        if self.client is not None:
            self.client.close()
        if self.qtractor is not None:
            code = self.qtractor.poll()
            self.fact('exit', 'running' if code is None else code)
            # Qtractor asks before it quits on SIGTERM; its session is saved already.
            if code is None:
                self.qtractor.kill()
                self.qtractor.wait()
            self.qtractor = None
        super().stop()


def main():
    if len(sys.argv) not in (6, 7) or sys.argv[1] not in ('record', 'replay') or sys.argv[2] not in ('closed', 'open'):
        raise SystemExit(__doc__)
    drive(Run(*sys.argv[1:6], sys.argv[6] if len(sys.argv) == 7 else ''))


if __name__ == '__main__':
    main()
