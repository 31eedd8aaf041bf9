#!/usr/bin/python3
"""Writes Darvik's program files and sample model houses with LibreOffice, and the tallies that
LibreOffice computes for them.

usage: /usr/bin/python3 tools/gen_program_files.py [--out DATA_DIR] [--no-expected]
       [--reference-tally PATH_TO_lo_tally.py]

Writes, below DATA_DIR (default: the repository's data/):
  program/NDarvik.xls          the tally template (上昇率集計表)
  program/{moku,mpule,kpule,Fpule}H12.xls, program/new.xls
                               the new-standard unit-price tables (block A1:J133 on sheet 4,
                               sheet 6 for mpule; column J holds formulas)
  houses/TYPE/*.xls            12 model houses per structure type, priced under the old standard
  expected/TYPE.csv            name,old,new per house as LibreOffice tallies them
  expected/empty-type-moku.csv the run with no structure type (new.xls) over the moku houses

Everything is drawn from a seeded random generator, so a run writes the same content again
(LibreOffice stamps the files, so the bytes differ). Needs libreoffice-calc and python3-uno;
run it with the system Python, which has the uno module.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
from decimal import ROUND_FLOOR, ROUND_HALF_UP, Decimal

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.table import BorderLine2, CellRangeAddress

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FONT = 'ＭＳ Ｐゴシック'
SEED = 20241201
HOUSES_PER_TYPE = 12
BLOCK_ROWS = 133  # A1:J133: one heading row and 132 unit prices


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


class Calc:
    """A private headless LibreOffice, started and ended by this script."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix='darvik-gen-profile-')
        self.pipe = 'darvikgen%d' % os.getpid()
        self.proc = subprocess.Popen(
            ['soffice', '--headless', '--invisible', '--norestore', '--nologo',
             '-env:UserInstallation=file://' + self.profile,
             '--accept=pipe,name=%s;urp;StarOffice.ComponentContext' % self.pipe],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=dict(os.environ, SAL_ENABLE_FILE_LOCKING='0'))
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            'com.sun.star.bridge.UnoUrlResolver', local)
        deadline = time.time() + 60
        while True:
            try:
                ctx = resolver.resolve('uno:pipe,name=%s;urp;StarOffice.ComponentContext' % self.pipe)
                break
            except Exception:
                if time.time() > deadline or self.proc.poll() is not None:
                    raise RuntimeError('LibreOffice did not start')
                time.sleep(0.1)
        self.desktop = ctx.ServiceManager.createInstanceWithContext('com.sun.star.frame.Desktop', ctx)

    def new_book(self, sheet_names):
        doc = self.desktop.loadComponentFromURL('private:factory/scalc', '_blank', 0,
                                                (prop('Hidden', True),))
        sheets = doc.Sheets
        while sheets.Count < len(sheet_names):
            sheets.insertNewByName('tmp%d' % sheets.Count, sheets.Count)
        while sheets.Count > len(sheet_names):
            sheets.removeByName(sheets.getByIndex(sheets.Count - 1).Name)
        for i, name in enumerate(sheet_names):
            sheets.getByIndex(i).Name = name
        style = doc.StyleFamilies.getByName('CellStyles').getByName('Default')
        style.CharFontName = FONT
        style.CharFontNameAsian = FONT
        style.CharHeight = 11
        style.CharHeightAsian = 11
        return doc

    def save_xls(self, doc, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        doc.calculateAll()
        doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(path)),
                       (prop('FilterName', 'MS Excel 97'),))
        doc.close(True)

    def close(self):
        try:
            self.desktop.terminate()
        except Exception:
            pass
        try:
            self.proc.wait(timeout=30)
        except Exception:
            self.proc.kill()
        shutil.rmtree(self.profile, ignore_errors=True)


# ---------------------------------------------------------------- formats

def number_format(doc, code):
    formats = doc.NumberFormats
    locale = doc.CharLocale
    key = formats.queryKey(code, locale, False)
    if key == -1:
        key = formats.addNew(code, locale)
    return key


def thin_line():
    line = BorderLine2()
    line.OuterLineWidth = 9
    line.LineWidth = 9
    line.Color = 0
    return line


def box(rng):
    """Thin lines around and inside every cell of the range."""
    line = thin_line()
    for side in ('TopBorder', 'BottomBorder', 'LeftBorder', 'RightBorder'):
        setattr(rng, side, line)
    tb = rng.TableBorder2
    for side in ('TopLine', 'BottomLine', 'LeftLine', 'RightLine', 'HorizontalLine', 'VerticalLine'):
        setattr(tb, side, line)
        setattr(tb, 'Is' + side + 'Valid', True)
    rng.TableBorder2 = tb


def widths(sheet, mm_by_column):
    cols = sheet.Columns
    for i, mm in enumerate(mm_by_column):
        cols.getByIndex(i).Width = int(mm * 100)


def put(sheet, rows, top=0, left=0):
    """Writes a rectangle of values and formulas ("=..." strings are formulas)."""
    if not rows:
        return
    width = max(len(r) for r in rows)
    data = tuple(tuple(r[i] if i < len(r) else '' for i in range(width)) for r in rows)
    rng = sheet.getCellRangeByPosition(left, top, left + width - 1, top + len(rows) - 1)
    rng.setFormulaArray(tuple(tuple(str(v) if not isinstance(v, str) else v for v in r)
                              for r in data))


# ---------------------------------------------------------------- unit-price tables

# Per structure type: its name, the sheet that holds the unit prices, the parts of the building
# (12 parts of 11 items make the 132 rows), the code prefix, and how the new standard moves.
TYPES = {
    'moku': dict(name='木造', label='木造', sheet=4, prefix='W',
                 parts=['仮設工事', '基礎', '外周壁骨組', '間仕切骨組', '外部仕上', '内部仕上',
                        '床仕上', '天井仕上', '屋根', '建具', '建築設備', '雑工事'],
                 rise=(1.02, 1.09), price=(600, 9800)),
    'mpule': dict(name='木質系プレハブ', label='木質系プレハブ', sheet=6, prefix='M',
                  parts=['基礎', '木質パネル', '外壁パネル', '間仕切パネル', '外部仕上', '内部仕上',
                         '床組', '天井', '屋根パネル', '建具', '設備', 'その他'],
                  rise=(1.04, 1.12), price=(900, 12000)),
    'kpule': dict(name='軽量鉄骨系プレハブ', label='軽鉄系プレハブ', sheet=4, prefix='K',
                  parts=['基礎', '鉄骨軸組', '外壁パネル', '間仕切', '外部仕上', '内部仕上',
                         '床', '天井', '屋根', '建具', '設備', '防錆・その他'],
                  rise=(1.01, 1.07), price=(800, 11000)),
    'Fpule': dict(name='鉄筋コンクリート系プレハブ', label='鉄筋系プレハブ', sheet=4, prefix='F',
                  parts=['基礎', 'PC版躯体', '外壁PC版', '間仕切', '外部仕上', '内部仕上',
                         '床版', '天井', '屋根版', '建具', '設備', 'その他工事'],
                  rise=(1.03, 1.10), price=(1200, 15000)),
}
UNITS = ['m2', 'm', '箇所', '式', '本', '枚', 'm3']
TABLE_HEADINGS = ['コード', '部分別', '評点項目', '単位', '標準評点数', '補正率', '下限', '上限',
                  '等級', '評点数']


# Rounding on an exact decimal half (3170 * 1.15 = 3645.5, held in binary as 3645.4999...) is
# where spreadsheet programs part ways: one rounds the decimal value, another the binary one. The
# data avoids every such tie, so that the expected tallies hold whichever rule is right; the
# generator computes each total exactly in decimal and checks LibreOffice against it.
def D(v):
    return Decimal(str(v))


def is_tie(x, step=Decimal(1)):
    """True when x lies exactly halfway between two multiples of step."""
    return (x / step) % 1 == Decimal('0.5')


def round0(x):
    return x.quantize(Decimal(1), rounding=ROUND_HALF_UP)


def unit_points(row):
    """Column J: the standard points after the rate, rounded to whole points."""
    e, f = D(row[4]), row[5]
    return e if f == '' else round0(e * D(f))


def old_table(rng, structure):
    """132 unit prices under the old standard: code, part, item, unit, points, rate, ..."""
    rows = []
    for p, part in enumerate(structure['parts']):
        for k in range(11):
            code = '%s%02d%02d' % (structure['prefix'], p + 1, 3 * k + rng.randrange(1, 3))
            points = rng.randrange(structure['price'][0] // 10, structure['price'][1] // 10) * 10
            rate = ''
            while rng.random() >= 0.15:
                rate = round(rng.uniform(0.8, 1.3), 2)
                if not is_tie(D(points) * D(rate)):
                    break
                rate = ''
            rows.append([code, part, '%s%s%02d' % (part, '材工' if k % 2 else '一般', k + 1),
                         rng.choice(UNITS), points, rate, 0.8, 1.2, rng.randrange(1, 4)])
    return rows


def new_table(rng, structure, old_rows, spread=1.0):
    """The same items under the new standard: most prices rise, some fall."""
    lo, hi = structure['rise']
    rows = []
    for r in old_rows:
        factor = rng.uniform(lo, hi) if rng.random() > 0.1 else rng.uniform(0.93, 1.0)
        factor = 1 + (factor - 1) * spread
        points = max(10, int(round(r[4] * factor / 10.0)) * 10)
        rate = r[5] if r[5] == '' or rng.random() < 0.7 else round(min(1.4, max(0.75, r[5] + rng.choice((-0.02, 0.03)))), 2)
        while rate != '' and is_tie(D(points) * D(rate)):
            points += 10
        rows.append(r[:4] + [points, rate] + r[6:])
    return rows


def block_rows(rows):
    """A1:J133 with the heading, J computing the points after the rate."""
    out = [TABLE_HEADINGS]
    for i, r in enumerate(rows):
        n = i + 2
        out.append(r + ['=IF(F%d="";E%d;ROUND(E%d*F%d;0))' % (n, n, n, n)])
    assert len(out) == BLOCK_ROWS
    return out


def format_block(doc, sheet):
    put_widths = [16, 22, 34, 10, 18, 12, 10, 10, 10, 18]
    widths(sheet, put_widths)
    head = sheet.getCellRangeByPosition(0, 0, 9, 0)
    head.CharWeight = 150.0
    head.CharWeightAsian = 150.0
    head.CellBackColor = 0xDDEBF7
    box(sheet.getCellRangeByPosition(0, 0, 9, BLOCK_ROWS - 1))
    sheet.getCellRangeByPosition(4, 1, 4, BLOCK_ROWS - 1).NumberFormat = number_format(doc, '#,##0')
    sheet.getCellRangeByPosition(9, 1, 9, BLOCK_ROWS - 1).NumberFormat = number_format(doc, '#,##0')
    sheet.getCellRangeByPosition(5, 1, 7, BLOCK_ROWS - 1).NumberFormat = number_format(doc, '0.00')


def table_book(calc, path, structure, rows, title, year):
    t = structure['sheet']
    names = ['表紙', '凡例', '補正'] + (['付帯設備', '経年'] if t == 6 else []) + ['単価表']
    doc = calc.new_book(names)
    sheet = doc.Sheets.getByIndex(t - 1)
    put(sheet, block_rows(rows))
    format_block(doc, sheet)
    cover = doc.Sheets.getByIndex(0)
    put(cover, [[title], [''], ['構造', structure['name']], ['適用', year], ['項目数', len(rows)],
                ['最高評点数', '=MAX($単価表.J2:J133)'], ['最低評点数', '=MIN($単価表.J2:J133)']])
    cover.getCellByPosition(0, 0).CharHeight = 16
    cover.getCellByPosition(0, 0).CharHeightAsian = 16
    widths(cover, [30, 40])
    legend = doc.Sheets.getByIndex(1)
    put(legend, [['列', '内容'], ['コード', '評点項目の番号（部分別の番号2桁と項目の番号2桁）'],
                 ['標準評点数', '単位当たりの標準評点数'], ['補正率', '空欄は補正なし'],
                 ['評点数', '標準評点数に補正率を乗じ、円未満を四捨五入したもの']])
    widths(legend, [24, 90])
    corr = doc.Sheets.getByIndex(2)
    put(corr, [['程度', '補正係数'], ['上', 1.15], ['中', 1], ['下', 0.85]])
    if t == 6:
        put(doc.Sheets.getByIndex(3), [['付帯設備', '評点数'], ['バルコニー', 185000], ['ポーチ', 64000],
                                       ['物置', 92000]])
        put(doc.Sheets.getByIndex(4), [['経過年数', '減点補正率'], [1, 0.8], [5, 0.7], [10, 0.6]])
    calc.save_xls(doc, path)


# ---------------------------------------------------------------- model houses

GRADES = {'上': 1.15, '中': 1.0, '下': 0.85}
PLANS = ['平屋建住宅', '二階建住宅', '二世帯住宅', '店舗併用住宅', '車庫付住宅', '共同住宅',
         '小規模住宅', '大規模住宅', '和風住宅', '洋風住宅', '寒冷地仕様', '標準住宅']


def plan_house(rng, number, old_rows, tables, lump_sum_only):
    """The items of one house, drawn again until no rounding in it lands on a decimal tie under
    any of `tables` (the old one and every new one it is tallied with). Returns the plan and the
    exact total under each table."""
    while True:
        items = []
        for i in range(rng.randrange(16, 31)):
            if lump_sum_only:
                # Priced in lump sums only: the total does not depend on the unit prices.
                items.append(dict(lump=rng.randrange(2000, 60000) * 10, name='一式計上 %d' % (i + 1)))
                continue
            items.append(dict(code=rng.choice(old_rows)[0],
                              column=5 if rng.random() < 0.2 else 10,  # some take the points before the rate
                              qty=round(rng.uniform(1, 180), 2),
                              grade=rng.choice(['上', '中', '中', '下', ''])))
        extra = 0 if lump_sum_only else (rng.randrange(5, 40) * 1000 if number % 3 == 0 else 0)
        region = rng.choice([1, 1, 1, 1.05, 0.95])
        plan = dict(items=items, extra=extra, region=region, variant=number % 4)
        totals = [house_total(plan, t) for t in tables]
        if all(t is not None for t in totals):
            return plan, totals


def house_total(plan, table):
    """E6 of the house under `table` (code -> row), or None when a rounding step is a tie."""
    lines = []
    for it in plan['items']:
        if 'lump' in it:
            x = D(it['lump'])
        else:
            row = table[it['code']]
            points = D(row[4]) if it['column'] == 5 else unit_points(row)
            x = D(it['qty']) * points * D(GRADES.get(it['grade'], 1))
        if is_tie(x):
            return None
        lines.append(round0(x))
    region, extra = D(plan['region']), D(plan['extra'])
    if plan['variant'] == 2:
        x = sum(lines) * region + extra
    else:
        x = (sum(lines) + extra) * region
    if plan['variant'] in (0, 3):
        if is_tie(x):
            return None
        x = round0(x)
    elif region != 1 and x % 100 == 0:
        return None  # rounding down onto an exact multiple: the same kind of edge
    return (x / 100).to_integral_value(rounding=ROUND_FLOOR) * 100


def house_book(calc, path, structure, number, old_rows, plan):
    t = structure['sheet']
    names = ['総括表', '部分別計算', '補正'] + (['付帯設備', '経年'] if t == 6 else []) + ['単価表']
    doc = calc.new_book(names)
    plan_name = PLANS[(number - 1) % len(PLANS)]
    area = round(60 + (number * 37 % 180) + number / 7.0, 2)
    ref = '$単価表.$A$2:$J$133'

    # The sheets the formulas read come first: LibreOffice keeps the result a formula had when it
    # was entered as its cached value, and a lookup into an empty sheet caches 0 for a text.
    corr = doc.Sheets.getByIndex(2)
    put(corr, [['程度', '補正係数'], ['上', GRADES['上']], ['中', GRADES['中']], ['下', GRADES['下']]])
    if t == 6:
        put(doc.Sheets.getByIndex(3), [['付帯設備', '評点数'], ['バルコニー', 185000], ['ポーチ', 64000],
                                       ['物置', 92000]])
        put(doc.Sheets.getByIndex(4), [['経過年数', '減点補正率'], [1, 0.8], [5, 0.7], [10, 0.6]])

    block = doc.Sheets.getByIndex(t - 1)
    put(block, block_rows(old_rows))
    format_block(doc, block)

    # 部分別計算: one row per item used by the house.
    detail = doc.Sheets.getByIndex(1)
    rows = [['部分別計算表'], [''], [''],
            ['部分別', 'コード', '評点項目', '単位', '数量', '単位当たり評点数', '程度', '補正係数', '評点数']]
    first = 5
    for i, it in enumerate(plan['items']):
        n = first + i
        grade_factor = '=IF(G%d="";1;VLOOKUP(G%d;$補正.$A$2:$B$4;2;0))' % (n, n)
        if 'lump' in it:
            rows.append(['一式', '', it['name'], '式', 1, it['lump'], '', grade_factor,
                         '=ROUND(E%d*F%d*H%d;0)' % (n, n, n)])
            continue
        rows.append(['=VLOOKUP(B%d;%s;2;0)' % (n, ref), it['code'],
                     '=VLOOKUP(B%d;%s;3;FALSE())' % (n, ref), '=VLOOKUP(B%d;%s;4;0)' % (n, ref),
                     it['qty'], '=VLOOKUP(B%d;%s;%d;0)' % (n, ref, it['column']), it['grade'],
                     grade_factor, '=ROUND(E%d*F%d*H%d;0)' % (n, n, n)])
    last = first + len(plan['items']) - 1
    rows.append([''])
    rows.append(['', '', '', '', '', '', '', '付帯工事', plan['extra']])
    rows.append(['', '', '', '', '', '', '', '合計', '=SUM(I%d:I%d)+I%d' % (first, last, last + 2)])
    total_row = last + 3
    put(detail, rows)
    widths(detail, [26, 16, 34, 10, 14, 20, 10, 14, 20])
    box(detail.getCellRangeByPosition(0, 3, 8, last))
    detail.getCellRangeByPosition(8, first - 1, 8, total_row - 1).NumberFormat = number_format(doc, '#,##0')
    detail.getCellRangeByPosition(5, first - 1, 5, last - 1).NumberFormat = number_format(doc, '#,##0')

    # 総括表: the total at E6, rounded down to hundreds after the regional rate.
    top = doc.Sheets.getByIndex(0)
    if plan['variant'] == 1:
        total = '=IF(D5>0;ROUNDDOWN($部分別計算.I%d*D8;-2);0)' % total_row
    elif plan['variant'] == 2:
        total = '=ROUNDDOWN(SUM($部分別計算.I%d:I%d)*D8+$部分別計算.I%d;-2)' % (first, last, last + 2)
    else:
        total = '=ROUNDDOWN(ROUND($部分別計算.I%d*D8;0);-2)' % total_row
    put(top, [['再建築費評点数算出表'], [''],
              ['', '家屋名', '%s%02d %s' % (structure['label'], number, plan_name)],
              ['', '構造', structure['name']],
              ['', '延床面積（㎡）', '', area],
              ['', '再建築費評点数', '', '', total],
              ['', '㎡当たり評点数', '', '', '=IF(D5>0;ROUND(E6/D5;0);0)'],
              ['', '地域補正率', '', plan['region']]])
    top.getCellByPosition(0, 0).CharHeight = 14
    top.getCellByPosition(0, 0).CharHeightAsian = 14
    widths(top, [8, 30, 40, 16, 22])
    top.getCellRangeByPosition(4, 5, 4, 6).NumberFormat = number_format(doc, '#,##0')
    box(top.getCellRangeByPosition(1, 2, 4, 7))
    calc.save_xls(doc, path)


# ---------------------------------------------------------------- tally template

def template_book(calc, path):
    doc = calc.new_book(['上昇率集計表'])
    s = doc.Sheets.getByIndex(0)
    first, last = 5, 124
    rows = [['上昇率集計表'],
            ['', '構造', '', '', '平均上昇率',
             '=IF(SUM(D%d:D%d)>0;SUM(E%d:E%d)/SUM(D%d:D%d);"")' % (first, last, first, last, first, last)],
            ['', '棟数', '', '=COUNT(D%d:D%d)' % (first, last), '最高・最低',
             '=IF(COUNT(F%d:F%d)>0;MAX(F%d:F%d);"")' % (first, last, first, last),
             '=IF(COUNT(F%d:F%d)>0;MIN(F%d:F%d);"")' % (first, last, first, last)],
            ['番号', '区分', '家屋名', '旧基準評点数', '新基準評点数', '上昇率', '備考']]
    for r in range(first, last + 1):
        rows.append([r - first + 1, '', '', '', '',
                     '=IF(AND(ISNUMBER(D%d);ISNUMBER(E%d);D%d<>0);E%d/D%d;"")' % (r, r, r, r, r), ''])
    rows.append([''])
    s1 = last + 2  # summary below the house rows
    rows += [['', '', '集計', '旧基準', '新基準', '上昇率'],
             ['', '', '棟数', '=COUNT(D%d:D%d)' % (first, last), '=COUNT(E%d:E%d)' % (first, last)],
             ['', '', '合計', '=SUM(D%d:D%d)' % (first, last), '=SUM(E%d:E%d)' % (first, last),
              '=IF(D%d>0;E%d/D%d;"")' % (s1 + 2, s1 + 2, s1 + 2)],
             ['', '', '平均', '=IF(D%d>0;ROUND(AVERAGE(D%d:D%d);0);"")' % (s1 + 1, first, last),
              '=IF(E%d>0;ROUND(AVERAGE(E%d:E%d);0);"")' % (s1 + 1, first, last),
              '=IF(COUNT(F%d:F%d)>0;AVERAGE(F%d:F%d);"")' % (first, last, first, last)],
             ['', '', '最高', '=IF(D%d>0;MAX(D%d:D%d);"")' % (s1 + 1, first, last),
              '=IF(E%d>0;MAX(E%d:E%d);"")' % (s1 + 1, first, last), '=F3'],
             ['', '', '最低', '=IF(D%d>0;MIN(D%d:D%d);"")' % (s1 + 1, first, last),
              '=IF(E%d>0;MIN(E%d:E%d);"")' % (s1 + 1, first, last), '=G3']]
    put(s, rows)
    s_last = s1 + 5

    title = s.getCellRangeByPosition(0, 0, 6, 0)
    title.merge(True)
    title.CharHeight = 16
    title.CharHeightAsian = 16
    title.CharWeight = 150.0
    title.CharWeightAsian = 150.0
    title.HoriJustify = uno.Enum('com.sun.star.table.CellHoriJustify', 'CENTER')
    label = s.getCellByPosition(3, 1)
    label.CharWeight = 150.0
    label.CharWeightAsian = 150.0
    head = s.getCellRangeByPosition(0, 3, 6, 3)
    head.CharWeight = 150.0
    head.CharWeightAsian = 150.0
    head.CellBackColor = 0xDDEBF7
    head.HoriJustify = uno.Enum('com.sun.star.table.CellHoriJustify', 'CENTER')
    box(s.getCellRangeByPosition(0, 3, 6, last - 1))
    box(s.getCellRangeByPosition(2, s1 - 1, 5, s_last - 1))
    box(s.getCellRangeByPosition(1, 1, 6, 2))
    points = number_format(doc, '#,##0')
    percent = number_format(doc, '0.00%')
    s.getCellRangeByPosition(3, first - 1, 4, s_last - 1).NumberFormat = points
    s.getCellRangeByPosition(5, first - 1, 5, s_last - 1).NumberFormat = percent
    s.getCellRangeByPosition(5, 1, 6, 2).NumberFormat = percent
    s.getCellByPosition(3, 2).NumberFormat = number_format(doc, '0"棟"')
    widths(s, [12, 14, 46, 27, 27, 24, 26])

    # A4 portrait, one page wide; the heading row repeats on every page.
    page = doc.StyleFamilies.getByName('PageStyles').getByName(s.PageStyle)
    page.IsLandscape = False
    page.Width = 21000
    page.Height = 29700
    page.ScaleToPagesX = 1
    page.ScaleToPagesY = 0
    page.LeftMargin = page.RightMargin = 1500
    page.TopMargin = page.BottomMargin = 1800
    page.CenterHorizontally = True
    page.HeaderIsOn = True
    page.FooterIsOn = True
    header = page.RightPageHeaderContent
    header.CenterText.setString('上昇率集計表')
    page.RightPageHeaderContent = header
    footer = page.RightPageFooterContent
    footer.CenterText.setString('')
    cursor = footer.CenterText.createTextCursor()
    field = doc.createInstance('com.sun.star.text.TextField.PageNumber')
    footer.CenterText.insertTextContent(cursor, field, False)
    page.RightPageFooterContent = footer
    area = CellRangeAddress()
    area.Sheet, area.StartColumn, area.StartRow, area.EndColumn, area.EndRow = 0, 0, 1, 6, 105
    s.setPrintAreas((area,))
    titles = CellRangeAddress()
    titles.Sheet, titles.StartColumn, titles.StartRow, titles.EndColumn, titles.EndRow = 0, 0, 3, 6, 3
    s.setPrintTitleRows(True)
    s.setTitleRows(titles)
    calc.save_xls(doc, path)


# ---------------------------------------------------------------- expected tallies

def shortest(text):
    """The shortest text that reads back as the same double, as darvik-cli writes numbers."""
    v = float(text)
    if v == int(v) and abs(v) < 1e15:
        return str(int(v))
    return repr(v)


def reference_tally(tool, program, type_code, houses, csv_path, exact):
    with tempfile.NamedTemporaryFile(suffix='.csv', delete=False) as tmp:
        raw = tmp.name
    try:
        subprocess.run(['/usr/bin/python3', tool, program, type_code, houses, '--csv', raw],
                       check=True, stdout=subprocess.DEVNULL)
        with open(raw, encoding='utf-8') as f:
            rows = [line.rstrip('\n').rsplit(',', 2) for line in f if line.strip()]
    finally:
        os.unlink(raw)
    for name, old, new in rows:
        want = exact.get((type_code, name))
        if want is None or (D(float(old)), D(float(new))) != (D(float(want[0])), D(float(want[1]))):
            sys.exit('%s: LibreOffice gives %s,%s for %s; the decimal computation %s'
                     % (csv_path, old, new, name, want))
    if len(rows) != sum(1 for k in exact if k[0] == type_code):
        sys.exit('%s: LibreOffice tallied %d houses' % (csv_path, len(rows)))
    os.makedirs(os.path.dirname(csv_path), exist_ok=True)
    with open(csv_path, 'w', encoding='utf-8', newline='\n') as f:
        for name, old, new in rows:
            f.write('%s,%s,%s\n' % (name, shortest(old), shortest(new)))
    return len(rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--out', default=os.path.join(REPO, 'data'))
    ap.add_argument('--no-expected', action='store_true', help='skip the LibreOffice tallies')
    ap.add_argument('--reference-tally', default=os.path.join(REPO, '..', 'shared', 'tools', 'lo_tally.py'))
    a = ap.parse_args()
    out = os.path.abspath(a.out)
    program = os.path.join(out, 'program')
    rng = random.Random(SEED)

    calc = Calc()
    exact = {}  # (type or '', house name) -> (old, new): the decimal computation of each total
    try:
        template_book(calc, os.path.join(program, 'NDarvik.xls'))
        for code, structure in TYPES.items():
            old_rows = old_table(rng, structure)
            new_rows = new_table(rng, structure, old_rows)
            table_book(calc, os.path.join(program, '%sH12.xls' % code), structure, new_rows,
                       '新基準 単位当たり標準評点数表', '平成12基準年度')
            tables = [{r[0]: r for r in old_rows}, {r[0]: r for r in new_rows}]
            if code == 'moku':
                # The default table (no structure chosen): the wooden items, revised more gently.
                default_rows = new_table(rng, structure, old_rows, spread=0.5)
                table_book(calc, os.path.join(program, 'new.xls'), structure, default_rows,
                           '新基準 標準評点数表（標準）', '新基準')
                tables.append({r[0]: r for r in default_rows})
            folder = os.path.join(out, 'houses', code)
            if os.path.isdir(folder):
                shutil.rmtree(folder)
            for n in range(1, HOUSES_PER_TYPE + 1):
                name = '%s%02d_%s' % (code, n, PLANS[(n - 1) % len(PLANS)])
                plan, totals = plan_house(rng, n, old_rows, tables,
                                          lump_sum_only=(code == 'Fpule' and n == HOUSES_PER_TYPE))
                house_book(calc, os.path.join(folder, name + '.xls'), structure, n, old_rows, plan)
                exact[(code, name)] = (totals[0], totals[1])
                if code == 'moku':
                    exact[('', name)] = (totals[0], totals[2])
            print('%s: table and %d houses' % (code, HOUSES_PER_TYPE), flush=True)
    finally:
        calc.close()

    if not a.no_expected:
        tool = os.path.abspath(a.reference_tally)
        if not os.path.isfile(tool):
            sys.exit('reference tally not found: %s (use --reference-tally or --no-expected)' % tool)
        expected = os.path.join(out, 'expected')
        for code in TYPES:
            n = reference_tally(tool, program, code, os.path.join(out, 'houses', code),
                                os.path.join(expected, '%s.csv' % code), exact)
            print('expected/%s.csv: %d houses' % (code, n), flush=True)
        n = reference_tally(tool, program, '', os.path.join(out, 'houses', 'moku'),
                            os.path.join(expected, 'empty-type-moku.csv'), exact)
        print('expected/empty-type-moku.csv: %d houses' % n, flush=True)


if __name__ == '__main__':
    main()
