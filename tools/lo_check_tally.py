#!/usr/bin/python3
"""Opens a saved tally workbook in LibreOffice and checks it against a name,old,new CSV.

usage: /usr/bin/python3 tools/lo_check_tally.py TALLY.xls EXPECTED.csv LABEL

Checks the label at D2, the name, old and new totals of every house in rows 5 onward, that the
template's ratio in column F is computed (new / old), and that the row after the last house is
empty. Prints "ok N houses" and exits 0, or prints what differs and exits 1.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    tally_path, csv_path, label = sys.argv[1:]
    expected = [line.rstrip('\n').rsplit(',', 2) for line in open(csv_path, encoding='utf-8') if line.strip()]
    profile = tempfile.mkdtemp(prefix='darvik-check-profile-')
    work = tempfile.mkdtemp(prefix='darvik-check-')
    shutil.copy(tally_path, os.path.join(work, 'tally.xls'))  # LibreOffice leaves lock files beside
    pipe = 'darvikcheck%d' % os.getpid()
    def start():
        return subprocess.Popen(['soffice', '--headless', '--invisible', '--norestore', '--nologo',
                                 '-env:UserInstallation=file://' + profile,
                                 '--accept=pipe,name=%s;urp;StarOffice.ComponentContext' % pipe],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    proc = start()
    starts = 1
    problems = []
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext('com.sun.star.bridge.UnoUrlResolver', local)
        deadline = time.time() + 120
        while True:
            try:
                ctx = resolver.resolve('uno:pipe,name=%s;urp;StarOffice.ComponentContext' % pipe)
                break
            except Exception:
                # The first start with a new profile may end once it has made the profile: one
                # more start, then it is LibreOffice that does not work, not the tally file.
                if proc.poll() is not None and starts < 2:
                    proc = start()
                    starts += 1
                elif proc.poll() is not None or time.time() > deadline:
                    sys.exit('LibreOffice did not start (%s), so the tally file was not checked'
                             % ('exit status %d' % proc.returncode if proc.poll() is not None else 'no answer'))
                time.sleep(0.1)
        desktop = ctx.ServiceManager.createInstanceWithContext('com.sun.star.frame.Desktop', ctx)
        doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.join(work, 'tally.xls')),
                                           '_blank', 0, (prop('Hidden', True),))
        if doc is None:
            sys.exit('LibreOffice started but could not open the tally file ' + tally_path)
        doc.calculateAll()
        s = doc.Sheets.getByIndex(0)
        cell = lambda c, r: s.getCellByPosition(c, r - 1)
        if cell(3, 2).getString() != label:
            problems.append('D2 is %r, not %r' % (cell(3, 2).getString(), label))
        for i, (name, old, new) in enumerate(expected):
            r = 5 + i
            got = (cell(2, r).getString(), cell(3, r).getValue(), cell(4, r).getValue())
            if got != (name, float(old), float(new)):
                problems.append('row %d: %r, expected %r' % (r, got, (name, old, new)))
            # The template computes the ratio; it may round it (to 4 places in some templates).
            ratio = cell(5, r).getValue()
            if cell(5, r).getString() == '' or abs(ratio - float(new) / float(old)) > 5e-5:
                problems.append('row %d: ratio %r, expected %r' % (r, ratio, float(new) / float(old)))
        after = 5 + len(expected)
        if cell(2, after).getString() or cell(5, after).getString():
            problems.append('row %d is not empty' % after)
        doc.close(True)
    finally:
        try:
            desktop.terminate()
        except Exception:
            pass
        try:
            proc.wait(timeout=30)
        except Exception:
            proc.kill()
        shutil.rmtree(profile, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
    if problems:
        print('\n'.join(problems))
        sys.exit(1)
    print('ok %d houses' % len(expected))


if __name__ == '__main__':
    main()
