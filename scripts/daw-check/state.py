"""The plug-in's state inside an Ardour session file.

Ardour keeps a VST3 plug-in's state in the session as a base64 <chunk>: a VST3 preset
stream (header, class id, chunk list) whose "Comp" chunk is the plug-in's own block, "VC2!",
a length and single-line XML, then whatever JUCE appends. Without a GUI there is no other way
to pick a target, so the check writes it here, where a project keeps it.

    state.py set-targets SESSION.ardour ROUTE=NAME:PREFIX...
"""
import base64
import re
import struct
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr

ROOT_TAG = 'TessarunePluginParameters'


def split_chunks(stream):
    if stream[:4] != b'VST3':
        raise ValueError('not a VST3 state stream')
    list_offset = struct.unpack_from('<q', stream, 40)[0]
    if stream[list_offset:list_offset + 4] != b'List':
        raise ValueError('VST3 state stream without its chunk list')
    count = struct.unpack_from('<i', stream, list_offset + 4)[0]
    chunks = []
    for i in range(count):
        chunk_id, offset, size = struct.unpack_from('<4sqq', stream, list_offset + 8 + 20 * i)
        chunks.append((chunk_id, stream[offset:offset + size]))
    return stream[:40], chunks


def join_chunks(header, chunks):
    out = bytearray(header) + bytes(8)
    entries = []
    for chunk_id, data in chunks:
        entries.append((chunk_id, len(out), len(data)))
        out += data
    struct.pack_into('<q', out, 40, len(out))
    out += b'List' + struct.pack('<i', len(entries))
    for chunk_id, offset, size in entries:
        out += chunk_id + struct.pack('<qq', offset, size)
    return bytes(out)


def split_component(data):
    """The plug-in's XML text and the bytes that follow it (its terminator and JUCE's own)."""
    if data[:4] != b'VC2!':
        raise ValueError('component state is not the plug-in\'s XML block')
    length = struct.unpack_from('<I', data, 4)[0]
    return data[8:8 + length].decode('utf-8'), data[8 + length:]


def block_with_target(data, name, prefix):
    """The plug-in's own block with the target set, as its window would set it."""
    text, tail = split_component(data)
    tag = re.search(r'<' + ROOT_TAG + r'\b([^>]*)>', text)
    others = re.sub(r'\s(oscPrefix|targetName)="[^"]*"', '', tag.group(1))
    start = '<%s oscPrefix=%s targetName=%s%s>' % (ROOT_TAG, quoteattr(prefix), quoteattr(name), others)
    raw = (text[:tag.start()] + start + text[tag.end():]).encode('utf-8')
    return b'VC2!' + struct.pack('<I', len(raw)) + raw + tail


def with_target(stream, name, prefix):
    header, chunks = split_chunks(stream)
    return join_chunks(header, [(chunk_id, block_with_target(data, name, prefix) if chunk_id == b'Comp' else data)
                                for chunk_id, data in chunks])


def plugin_chunks(tree):
    """(route name, <chunk> element) for every VST3 plug-in in the session."""
    for route in tree.getroot().iter('Route'):
        for chunk in route.findall("./Processor[@type='vst3']/vst3/chunk"):
            yield route.get('name'), chunk


def read_states(path):
    """Route name -> the plug-in's root XML element, as the plug-in last gave it to Ardour."""
    states = {}
    for route, chunk in plugin_chunks(ET.parse(path)):
        _, chunks = split_chunks(base64.b64decode(chunk.text))
        text, _ = split_component(dict(chunks)[b'Comp'])
        states[route] = ET.fromstring(text)
    return states


def set_targets(path, targets):
    tree = ET.parse(path)
    done = set()
    for route, chunk in plugin_chunks(tree):
        if route in targets:
            name, prefix = targets[route]
            chunk.text = base64.b64encode(with_target(base64.b64decode(chunk.text), name, prefix)).decode('ascii')
            done.add(route)
    missing = set(targets) - done
    if missing:
        raise SystemExit('no plug-in state on route(s): ' + ', '.join(sorted(missing)))
    tree.write(path, xml_declaration=True, encoding='UTF-8')


if __name__ == '__main__':
    if len(sys.argv) < 4 or sys.argv[1] != 'set-targets':
        raise SystemExit(__doc__)
    wanted = {}
    for arg in sys.argv[3:]:
        route, target = arg.split('=', 1)
        name, prefix = target.split(':', 1)
        wanted[route] = (name, prefix)
    set_targets(sys.argv[2], wanted)
