"""Qtractor session files (.qtr) with the plug-in's LV2 build on a track: written for the DAW
check, and read back once Qtractor has saved them.

Qtractor keeps an LV2 plug-in's state as one config: a Turtle preset, compressed as Qt's
qCompress does (length, then zlib) and in base64. Inside it, JUCE 7.0.5: the LV2 wrapper keeps
the plug-in's own block under the key of the plug-in's URI and ":StateString", in JUCE's own
base64 ("size." and six bits a character, least significant first). An automation lane is a curve item of the plug-in's
curve file, whose points Qtractor keeps in a standard MIDI file beside the session.

    qtractor_session.py new SESSION.qtr NAME:PREFIX   a session with the target set, lanes armed
    qtractor_session.py play SESSION.qtr              the azimuth lane set to play, the others off
"""
import base64
import os
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import state  # noqa: E402

PLUGIN_URI = 'https://vorkalinde.example/plugins/tessarune'
STATE_KEY = PLUGIN_URI + ':StateString'
QTRACTOR_STATE = 'urn:qtractor:state'
JUCE_BASE64 = '.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+'
TRACK = 'Tessarune'


def juce_base64_decode(text):
    size, _, chars = text.partition('.')
    bits = 0
    for i, c in enumerate(chars):
        bits |= JUCE_BASE64.index(c) << (6 * i)
    return bits.to_bytes(int(size) + 8, 'little')[:int(size)]


def juce_base64_encode(data):
    bits = int.from_bytes(data, 'little')
    return '%d.%s' % (len(data), ''.join(JUCE_BASE64[(bits >> (6 * i)) & 63] for i in range((len(data) * 8 + 5) // 6)))


def preset_turtle(block):
    return ('<%s>\n\ta pset:Preset ;\n\tlv2:appliesTo <%s> ;\n\tlv2:port [\n\t\tlv2:symbol "enabled" ;\n'
            '\t\tpset:value 1.0\n\t] , [\n\t\tlv2:symbol "freeWheeling" ;\n\t\tpset:value 0.0\n\t] ;\n'
            '\tstate:state [\n\t\t<%s> "%s"\n\t] .\n\n') % (QTRACTOR_STATE, PLUGIN_URI, STATE_KEY, juce_base64_encode(block))


def config_text(turtle):
    raw = turtle.encode('utf-8')
    packed = base64.b64encode(struct.pack('>I', len(raw)) + zlib.compress(raw)).decode('ascii')
    return '\n'.join(packed[i:i + 76] for i in range(0, len(packed), 76))


def block_of_config(text):
    """The plug-in's own block from Qtractor's state config."""
    raw = base64.b64decode(''.join(text.split()))
    turtle = zlib.decompress(raw[4:]).decode('utf-8')
    found = re.search(r'<' + re.escape(STATE_KEY) + r'>\s*"([^"]*)"', turtle)
    if not found:
        raise ValueError('no %s in the plug-in\'s state' % STATE_KEY)
    return juce_base64_decode(found.group(1))


def fresh_block(name, prefix):
    """A block as a fresh instance whose window picked the target would give: the target only;
    every parameter keeps its default."""
    text = ('<?xml version="1.0" encoding="UTF-8"?> <%s/>' % state.ROOT_TAG).encode('utf-8')
    return state.block_with_target(b'VC2!' + struct.pack('<I', len(text)) + text + b'\0', name, prefix)


# Qtractor's numbers for the plug-in's parameters as automation subjects (a hash of the
# property it keeps in its sessions), and its lane modes.
LANE_IDS = {'azim': '14507252987958130753', 'x': '5912496487291237728', 'y': '2772349001503051459'}
ARMED_LANES = ('azim', 'x', 'y')
# A fresh instance's azimuth, x and y (one metre ahead).
START_VALUES = {'azim': 0.0, 'x': 0.0, 'y': 1.0}
ARMED = (1, 1)
LANE_ITEM = '''       <curve-item name="{uri}:{name}" index="{index}" mode="Hold">
        <type>NONREGPARAM</type>
        <channel>0</channel>
        <param>{param}</param>
        <mode>Hold</mode>
        <process>{mode[0]}</process>
        <capture>{mode[1]}</capture>
        <locked>0</locked>
        <logarithmic>0</logarithmic>
       </curve-item>'''


def write_curves(session_path, values):
    """Qtractor's curve file for lanes that hold one point each at the start, in the plug-in's
    own units: Qtractor drops a lane whose file it cannot read. Each point is four controller
    messages (NRPN number 0 and the lane's, then the 14-bit value), as Qtractor writes them."""
    path = os.path.splitext(session_path)[0] + '-curves.mid'
    tracks = []
    for number, (name, value) in enumerate(values):
        low, high = RANGES[name]
        scaled = round((value - low) / (high - low) * FULL_SCALE)
        events = b'\x00\xff\x51\x03\x07\xa1\x20' if number == 0 else b''
        events += bytes([0, 0xb0, 99, 0, 0, 98, number, 0, 6, scaled >> 7, 0, 38, scaled & 0x7f, 0, 0xff, 0x2f, 0])
        tracks.append(b'MTrk' + struct.pack('>I', len(events)) + events)
    with open(path, 'wb') as f:
        f.write(b'MThd' + struct.pack('>IHHH', 6, 1, len(tracks), 960) + b''.join(tracks))
    return path


def new_session(path, name, prefix):
    """A session with one stereo audio track holding the plug-in, its target set."""
    session = os.path.splitext(os.path.basename(path))[0]
    xml = '''<!DOCTYPE qtractorSession>
<session version="Qtractor 0.9.31" name="{session}">
 <properties>
  <directory>{directory}</directory>
  <sample-rate>48000</sample-rate>
  <tempo>120</tempo>
  <ticks-per-beat>960</ticks-per-beat>
  <beats-per-bar>4</beats-per-bar>
  <beat-divisor>2</beat-divisor>
 </properties>
 <devices>
  <audio-engine>
   <audio-bus mode="duplex" name="Master">
    <channels>2</channels>
    <auto-connect>1</auto-connect>
   </audio-bus>
  </audio-engine>
 </devices>
 <tracks>
  <track type="audio" name="{track}">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
   </properties>
   <state>
    <mute>0</mute>
    <solo>0</solo>
    <record>0</record>
    <monitor>0</monitor>
    <gain>1</gain>
    <panning>0</panning>
   </state>
   <plugins>
    <plugin type="LV2">
     <filename>{uri}</filename>
     <index>0</index>
     <label>TESSARUNE</label>
     <activated>1</activated>
     <configs>
      <config key="{key}#key" type="{key}#type">
{config}</config>
     </configs>
     <curve-file>
      <curve-items>
{lanes}
      </curve-items>
      <filename>{curves}</filename>
     </curve-file>
    </plugin>
   </plugins>
  </track>
 </tracks>
</session>
'''.format(session=session, directory=os.path.dirname(os.path.abspath(path)), track=TRACK, uri=PLUGIN_URI,
           key=QTRACTOR_STATE, config=config_text(preset_turtle(fresh_block(name, prefix))),
           curves=os.path.basename(write_curves(path, [(n, START_VALUES[n]) for n in ARMED_LANES])),
           lanes='\n'.join(LANE_ITEM.format(uri=PLUGIN_URI, name=n, index=LANE_IDS[n], param=i, mode=ARMED)
                           for i, n in enumerate(ARMED_LANES)))
    with open(path, 'w') as f:
        f.write(xml)


def plugin_element(root):
    for plugin in root.iter('plugin'):
        if plugin.findtext('filename') == PLUGIN_URI:
            return plugin
    raise LookupError('no plug-in %s in the session' % PLUGIN_URI)


def read_state(path):
    """The plug-in's root XML element, as the plug-in last gave it to Qtractor."""
    config = plugin_element(ET.parse(path).getroot()).find('configs/config')
    text, _ = state.split_component(block_of_config(config.text))
    return ET.fromstring(text)


# The plug-in's ranges, to turn a lane's 14-bit values into the parameter's own.
RANGES = {'azim': (-180.0, 180.0), 'x': (-100.0, 100.0), 'y': (-100.0, 100.0), 'z': (-100.0, 100.0)}
FULL_SCALE = 16383
RATE = 48000


def read_midi_tracks(path):
    """Track number -> [(tick, controller, value)] of a standard MIDI file, and its ticks per beat."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:4] != b'MThd':
        raise ValueError('%s is not a MIDI file' % path)
    _, count, division = struct.unpack_from('>HHH', data, 8)
    at, tracks = 8 + struct.unpack_from('>I', data, 4)[0], {}
    for number in range(count):
        size = struct.unpack_from('>I', data, at + 4)[0]
        pos, end, tick, status, events = at + 8, at + 8 + size, 0, 0, []
        while pos < end:
            delta = 0
            while True:
                byte = data[pos]
                pos += 1
                delta = (delta << 7) | (byte & 0x7f)
                if byte < 0x80:
                    break
            tick += delta
            if data[pos] == 0xff:
                length = data[pos + 2]
                pos += 3 + length
                continue
            if data[pos] & 0x80:
                status = data[pos]
                pos += 1
            if status & 0xf0 != 0xb0:
                raise ValueError('%s: unexpected MIDI status %02x' % (path, status))
            events.append((tick, data[pos], data[pos + 1]))
            pos += 2
        tracks[number] = events
        at = end
    return tracks, division


def read_lanes(path):
    """Lane name -> (process, capture, [(frame, value)]) for the plug-in's automation lanes that
    Qtractor saved with the session: each point from the four controller messages (NRPN number,
    then the 14-bit value) that Qtractor writes for it."""
    root = ET.parse(path).getroot()
    curves = plugin_element(root).find('curve-file')
    lanes = {}
    if curves is None or not curves.findtext('filename'):
        return lanes
    tempo = float(root.findtext('properties/tempo') or 120)
    tracks, ticks_per_beat = read_midi_tracks(os.path.join(os.path.dirname(path), curves.findtext('filename')))
    for item in curves.iter('curve-item'):
        name = item.get('name').rsplit(':', 1)[1]
        low, high = RANGES[name]
        points, msb = [], None
        for tick, controller, value in tracks.get(int(item.findtext('param')), []):
            if controller == 6:
                msb = value
            elif controller == 38 and msb is not None:
                frame = tick * RATE * 60.0 / tempo / ticks_per_beat
                points.append((frame, low + (msb * 128 + value) / FULL_SCALE * (high - low)))
        lanes[name] = (item.findtext('process') == '1', item.findtext('capture') == '1', points)
    return lanes


def play_azimuth(path):
    """The azimuth lane plays, the others neither play nor record; the session's folder is the
    one it is in now (a copy of another's)."""
    tree = ET.parse(path)
    root = tree.getroot()
    root.find('properties/directory').text = os.path.dirname(os.path.abspath(path))
    for item in plugin_element(root).iter('curve-item'):
        playing = item.get('name').endswith(':azim')
        item.find('process').text = '1' if playing else '0'
        item.find('capture').text = '0'
    tree.write(path, encoding='UTF-8')


if __name__ == '__main__':
    if len(sys.argv) == 4 and sys.argv[1] == 'new':
        target_name, target_prefix = sys.argv[3].split(':', 1)
        new_session(sys.argv[2], target_name, target_prefix)
    elif len(sys.argv) == 3 and sys.argv[1] == 'play':
        play_azimuth(sys.argv[2])
    else:
        raise SystemExit(__doc__)
