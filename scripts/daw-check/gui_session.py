#!/usr/bin/env python3
"""Prepares a copy of the round-trip session for one GUI case, as a user would leave it: the
azimuth, x, y and z lanes in Touch and empty (in Manual for never-manual), Ardour's OSC surface
on, and for the cases with the window, the plug-in's window open when the session loads. The
case "two" takes a session with the plug-in on tracks T01 and T02, both windows open.

    gui_session.py never|never-manual|open|destroyed|two SESSION.ardour
"""
import sys
import xml.etree.ElementTree as ET

# Ardour's automation ids for the plug-in's azimuth, x, y and z (its host order).
TOUCH_LANES = ('parameter-1', 'parameter-4', 'parameter-5', 'parameter-6')
CASES = ('never', 'never-manual', 'open', 'destroyed', 'two')


def plugin(root, name):
    for route in root.iter('Route'):
        if route.get('name') == name:
            for processor in route.findall('Processor'):
                if processor.get('type') == 'vst3':
                    return route, processor
    raise LookupError('no VST3 plug-in on route ' + name)


def prepare(case, path):
    tree = ET.parse(path)
    root = tree.getroot()
    moved = 'T02' if case == 'two' else 'Tessarune'
    route, processor = plugin(root, moved)

    lanes = 0
    for lane in processor.iter('AutomationList'):
        if lane.get('automation-id') in TOUCH_LANES:
            lane.set('state', 'Off' if case == 'never-manual' else 'Touch')
            for events in lane.findall('events'):
                lane.remove(events)
            lanes += 1
    if lanes != len(TOUCH_LANES):
        raise SystemExit('found %d of the %d lanes' % (lanes, len(TOUCH_LANES)))

    protocols = root.find('ControlProtocols')
    osc = next((p for p in protocols.findall('Protocol') if p.get('name') == 'Open Sound Control (OSC)'), None)
    if osc is None:
        osc = ET.SubElement(protocols, 'Protocol', name='Open Sound Control (OSC)')
    osc.set('active', '1')
    # Answers go back to the port a query came from.
    osc.set('address-only', '0')

    if case != 'never' and case != 'never-manual':
        # Where Ardour remembers the windows a session had open.
        extra = root.find('Extra')
        if extra is None:
            extra = ET.SubElement(root, 'Extra')
        ui = extra.find('UI')
        if ui is None:
            ui = ET.SubElement(extra, 'UI')
        for i, name in enumerate(('T01', 'T02') if case == 'two' else ('Tessarune',)):
            route, processor = plugin(root, name)
            ET.SubElement(ui, 'Window', {
                'name': 'P-%s-%s' % (route.get('id'), processor.get('id')), 'visible': '1',
                'x-off': str(100 + 500 * i), 'y-off': '100', 'x-size': '-1', 'y-size': '-1', 'custom-ui': '1'})
    tree.write(path, xml_declaration=True, encoding='UTF-8')


if __name__ == '__main__':
    if len(sys.argv) != 3 or sys.argv[1] not in CASES:
        raise SystemExit(__doc__)
    prepare(sys.argv[1], sys.argv[2])
