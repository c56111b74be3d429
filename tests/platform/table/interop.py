#!/usr/bin/python3
"""Writes and reads tables with python3-dbf, so the engine's files are checked against another tool.

  interop.py make DIR   writes db3.dbf, fp.dbf and vfp.dbf (two rows each, the second deleted)
  interop.py dump PATH  prints each row as '*' or ' ', then its values, tab separated
"""
import datetime
import decimal
import sys

import dbf

TABLES = [
    ('db3', 'name C(10); qty N(7,2); born D; ok L; note M',
     [('abc', 12.5, datetime.date(2020, 1, 2), True, 'memo one'),
      ('x\xe9y', -3, datetime.date(1999, 12, 31), False, 'second\r\nline')]),
    ('fp', 'name C(10); qty N(7,2); ratio F(9,3); born D; ok L; note M',
     [('abc', 12.5, 0.125, datetime.date(2020, 1, 2), True, 'memo one'),
      ('def', 0, -1.5, datetime.date(1980, 6, 1), False, '')]),
    ('vfp', 'name C(10); qty N(7,2); born D; ok L; note M; cnt I; dbl B; cash Y; ts T; opt N(5,0) NULL',
     [('abc', 12.5, datetime.date(2020, 1, 2), True, 'memo one', -7, 2.25, decimal.Decimal('12.3456'),
       datetime.datetime(2021, 3, 4, 5, 6, 7), None),
      ('zz', 1, datetime.date(2000, 2, 29), False, 'm2', 2147483646, -0.5, decimal.Decimal('-1.5'),
       datetime.datetime(1999, 1, 1, 23, 59, 59), 42)]),
]


def make(folder):
    for kind, fields, rows in TABLES:
        t = dbf.Table('%s/%s.dbf' % (folder, kind), fields, dbf_type=kind, codepage='cp1252')
        t.open(mode=dbf.READ_WRITE)
        for row in rows:
            t.append(row)
        dbf.delete(t[1])
        t.close()


def canon(v):
    if v is None or v is dbf.Null:
        return 'NULL'
    if isinstance(v, bool):
        return 'T' if v else 'F'
    if isinstance(v, (int, float, decimal.Decimal)):
        return '%.10g' % float(v)
    if isinstance(v, datetime.datetime):
        return v.strftime('%Y-%m-%d %H:%M:%S')
    if isinstance(v, datetime.date):
        return v.strftime('%Y-%m-%d')
    if hasattr(v, 'date') and hasattr(v, 'time'):  # dbf.DateTime
        return canon(v._datetime) if v else ''
    if hasattr(v, 'year'):  # dbf.Date
        return canon(v._date) if v else ''
    if isinstance(v, bytes):
        v = v.decode('cp1252')
    return str(v).rstrip(' ').replace('\r', '\\r').replace('\n', '\\n')


def dump(path):
    t = dbf.Table(path)
    t.open(mode=dbf.READ_ONLY)
    out = sys.stdout.buffer
    for rec in t:
        cells = ['*' if dbf.is_deleted(rec) else ' ']
        cells += [canon(rec[i]) for i in range(len(t.field_names))]
        out.write(('\t'.join(cells) + '\n').encode('cp1252'))
    t.close()


if __name__ == '__main__':
    {'make': make, 'dump': dump}[sys.argv[1]](sys.argv[2])
