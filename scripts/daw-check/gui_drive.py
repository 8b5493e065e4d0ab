#!/usr/bin/env python3
"""Runs one case of the DAW check in Ardour's GUI: Xvfb, the simulated station and Ardour,
all inside the caller's network namespace. The station's moves are typed into its stdin;
Ardour is driven through its OSC surface (transport, clock, save) and, for the window, through
X. Writes what it saw as facts for check.py, as the Lua scripts do.

    gui_drive.py never|never-manual|open|destroyed|two WORK_DIR SESSION_FILE STATION_SIM
"""
import ctypes
import os
import re
import select
import socket
import struct
import subprocess
import sys
import time

OSC_PORT = 3819
WINDOW_TITLE = 'Tessarune'
# The station's part: a value before the grab, five moves, the release, and once the transport
# has stopped (lanes in Touch play back while rolling, which would undo it), a last value.
BEFORE_TOUCH = 10.0
AFTER_STOP = -20.0
MOVES = [30.0, 60.0, -45.5, 90.0, 135.25]
STEP_SECONDS = 0.4


def fact(path, *parts):
    with open(path, 'a') as f:
        f.write(' '.join('%.17g' % p if isinstance(p, float) else str(p) for p in parts) + '\n')


def osc_string(text):
    raw = text.encode() + b'\0'
    return raw + b'\0' * (-len(raw) % 4)


def osc_message(address, *args):
    tags, data = ',', b''
    for a in args:
        if isinstance(a, int):
            tags, data = tags + 'i', data + struct.pack('>i', a)
        elif isinstance(a, float):
            tags, data = tags + 'f', data + struct.pack('>f', a)
        else:
            tags, data = tags + 's', data + osc_string(a)
    return osc_string(address) + osc_string(tags) + data


def osc_parse(packet):
    """(address, [args]) of a plain message; bundles and odd types give None."""
    try:
        end = packet.index(b'\0')
        address = packet[:end].decode()
        at = end + 1 + (-(end + 1) % 4)
        tag_end = packet.index(b'\0', at)
        tags = packet[at:tag_end].decode()
        at = tag_end + 1 + (-(tag_end + 1) % 4)
        args = []
        for t in tags[1:]:
            if t in 'if':
                args.append(struct.unpack_from('>' + t, packet, at)[0])
                at += 4
            elif t == 'h':
                args.append(struct.unpack_from('>q', packet, at)[0])
                at += 8
            elif t == 's':
                e = packet.index(b'\0', at)
                args.append(packet[at:e].decode(errors='replace'))
                at = e + 1 + (-(e + 1) % 4)
            else:
                return None
        return address, args
    except (ValueError, struct.error, UnicodeDecodeError):
        return None


class Surface:
    """Ardour's OSC control surface; it answers on the port a message came from."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(('127.0.0.1', 0))

    def send(self, address, *args):
        self.sock.sendto(osc_message(address, *args), ('127.0.0.1', OSC_PORT))

    def sample(self, timeout=0.2):
        """(wall before asking, wall at the answer, transport sample) or None."""
        while select.select([self.sock], [], [], 0)[0]:
            self.sock.recv(65536)
        asked = time.time()
        self.send('/transport_frame')
        deadline = asked + timeout
        while True:
            left = deadline - time.time()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                return None
            parsed = osc_parse(self.sock.recv(65536))
            if parsed and parsed[0] == '/transport_frame' and parsed[1]:
                return asked, time.time(), int(parsed[1][0])


class X:
    """Just enough of Xlib to ask a window to close, as its close button would."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                    ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                    ('format', ctypes.c_int), ('data', ctypes.c_long * 5), ('pad', ctypes.c_long * 16)]

    def __init__(self, display):
        self.lib = ctypes.cdll.LoadLibrary('libX11.so.6')
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.lib.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError('cannot open display ' + display)

    def close_window(self, window):
        event = X.ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = self.lib.XInternAtom(self.display, b'WM_PROTOCOLS', False)
        event.format = 32
        event.data[0] = self.lib.XInternAtom(self.display, b'WM_DELETE_WINDOW', False)
        event.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.display, window, False, 0, ctypes.byref(event))
        self.lib.XFlush(self.display)

    def __del__(self):
        if getattr(self, 'display', None):
            self.lib.XCloseDisplay(self.display)


def window_name(display, window):
    return subprocess.run(['xdotool', 'getwindowname', str(window)], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True).stdout.strip()


def windows_named(display, title, visible_only):
    args = ['xdotool', 'search'] + (['--onlyvisible'] if visible_only else []) + ['--name', title]
    out = subprocess.run(args, env=dict(os.environ, DISPLAY=display), capture_output=True, text=True).stdout
    return [int(w) for w in out.split()]


def start_xvfb(work):
    """Xvfb on a display number it picks itself, so that it cannot meet another one."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(work, 'xvfb.out'), 'a'))
    os.close(write_end)
    number = b''
    while not number.endswith(b'\n'):
        if not select.select([read_end], [], [], 30)[0]:
            raise RuntimeError('Xvfb did not start')
        chunk = os.read(read_end, 16)
        if not chunk:
            raise RuntimeError('Xvfb ended')
        number += chunk
    os.close(read_end)
    return xvfb, ':' + number.decode().strip()


class Run:
    def __init__(self, case, work, session_file, station_sim):
        self.case, self.work, self.session_file = case, work, session_file
        self.step = 'gui-' + case
        self.facts = os.path.join(work, self.step + '.facts')
        self.station_log = os.path.join(work, self.step + '-station.log')
        self.station_sim = station_sim
        self.processes = []
        self.marks = []
        self.rolling = False
        self.xvfb = None
        self.ardour = None

    def fact(self, *parts):
        fact(self.facts, *parts)

    def spawn(self, args, **kw):
        p = subprocess.Popen(args, **kw)
        self.processes.append(p)
        return p

    def station_says(self, pattern):
        if not os.path.exists(self.station_log):
            return None
        with open(self.station_log, errors='replace') as f:
            return re.search(pattern, f.read(), re.M)

    def wait_for(self, what, timeout, poll=0.1):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = what()
            if found:
                return found
            if self.ardour.poll() is not None:
                return None
            self.mark()
            time.sleep(poll)
        return None

    def mark(self):
        if self.rolling:
            m = self.surface.sample()
            if m:
                self.marks.append(m)
                self.fact('clock', *m)

    def hold(self, seconds):
        end = time.time() + seconds
        while time.time() < end:
            self.mark()
            time.sleep(0.02)

    def station(self, line):
        self.mark()
        self.station_in.write(line + '\n')
        self.station_in.flush()
        self.fact('sent', time.time(), line.replace(' ', '_'))
        self.mark()

    def station_touch(self, stop_rolling):
        """The station's part while the transport rolls: a value, a grab, five moves and the
        release; then, once stop_rolling() has stopped the transport, one more value."""
        self.station('value /track/2/azim f %g' % BEFORE_TOUCH)
        self.hold(1.0)
        self.station('touch /track/2/azim 1')
        for degrees in MOVES:
            self.hold(STEP_SECONDS)
            self.station('value /track/2/azim f %g' % degrees)
        self.hold(STEP_SECONDS)
        self.station('touch /track/2/azim 0')
        self.hold(1.0)
        stop_rolling()
        time.sleep(1.0)
        self.station('value /track/2/azim f %g' % AFTER_STOP)
        time.sleep(1.0)
        self.station('note end-of-moves')

    def stop_rolling(self):
        self.rolling = False
        self.surface.send('/transport_stop')

    def run(self):
        self.xvfb, display = start_xvfb(self.work)
        env = dict(os.environ, DISPLAY=display, ARDOUR_TRY_AUTOSTART_ENGINE='1')
        station = self.spawn([self.station_sim, '--log', self.station_log, '--duration', '900',
                              '--targets', 'Kick=/track/1,Bass=/track/2'], stdin=subprocess.PIPE, text=True,
                             stdout=open(os.path.join(self.work, self.step + '-station.out'), 'w'),
                             stderr=subprocess.STDOUT)
        self.station_in = station.stdin
        self.surface = Surface()
        self.ardour = self.spawn(['ardour', self.session_file], env=env, stdin=subprocess.DEVNULL,
                                 stdout=open(os.path.join(self.work, self.step + '.out'), 'w'),
                                 stderr=subprocess.STDOUT)
        self.fact('window_start', time.time())

        linked = self.wait_for(lambda: self.station_says(r'<- \S+ /plugin/(\S+)/target ,s "/track/2"'), 180)
        self.fact('linked', bool(linked), linked.group(1) if linked else '-')
        if self.case == 'two' and linked:
            # The instance whose window will close must be linked too, or closing it proves nothing.
            other = self.wait_for(lambda: self.station_says(r'<- \S+ /plugin/(\S+)/target ,s "/track/1"'), 60)
            self.fact('other_linked', bool(other), other.group(1) if other else '-')
        if not linked:
            return

        shown = windows_named(display, WINDOW_TITLE, True)
        if self.case.startswith('never'):
            self.fact('windows', len(shown), len(windows_named(display, WINDOW_TITLE, False)))
        else:
            # Ardour maps the two windows one after the other; taking the first alone would leave the
            # second out of the close below.
            wanted = 2 if self.case == 'two' else 1
            shown = self.wait_for(lambda: (lambda s: s if len(s) >= wanted else None)(
                windows_named(display, WINDOW_TITLE, True)), 30)
            self.fact('window_shown', len(shown or []))
            if self.case == 'destroyed' and shown:
                self.hold(1.0)
                x = X(display)
                for w in shown:
                    x.close_window(w)
                gone = self.wait_for(lambda: not windows_named(display, WINDOW_TITLE, False), 15)
                self.fact('window_destroyed', bool(gone), len(windows_named(display, WINDOW_TITLE, False)))
            if self.case == 'two' and shown:
                # Both windows share Ardour's one run loop; closing T01's must leave T02's served.
                self.hold(1.0)
                names = {w: window_name(display, w) for w in shown}
                closing = [w for w, n in names.items() if n.startswith('T01')]
                if closing:
                    X(display).close_window(closing[0])
                left = self.wait_for(lambda: len(windows_named(display, WINDOW_TITLE, False)) == len(shown) - 1, 15)
                remaining = [window_name(display, w) for w in windows_named(display, WINDOW_TITLE, True)]
                self.fact('window_closed', bool(closing and left), '|'.join(n.replace(' ', '_') for n in remaining) or '-')

        self.surface.send('/transport_play')
        self.rolling = True
        rolled = self.wait_for(lambda: self.marks and self.marks[-1][2] > 0, 20, poll=0.02)
        self.fact('rolled', bool(rolled))
        self.hold(1.0)
        self.station_touch(self.stop_rolling)

        before = os.stat(self.session_file).st_mtime_ns
        self.surface.send('/save_state')
        saved = self.wait_for(lambda: os.stat(self.session_file).st_mtime_ns != before, 60)
        self.fact('saved', bool(saved))
        time.sleep(1.0)
        self.fact('alive', self.ardour.poll() is None)
        self.fact('window_end', time.time())
        self.fact('done')

    def stop(self):
        if self.ardour is not None:
            code = self.ardour.poll()
            self.fact('exit', 'running' if code is None else code)
        # Ardour first: without its display it would end on an X error of its own.
        for p in list(reversed(self.processes)) + ([self.xvfb] if self.xvfb else []):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def drive(run):
    """Runs a driver to its end and stops what it started, whatever happened."""
    try:
        run.run()
    finally:
        run.stop()


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ('never', 'never-manual', 'open', 'destroyed', 'two'):
        raise SystemExit(__doc__)
    drive(Run(*sys.argv[1:]))


if __name__ == '__main__':
    main()
