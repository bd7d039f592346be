"""Writes a trace of N records whose data tell a host which record answered:
record i answers CA FE, i in four bytes, 90 00 (its Description "burst i").

    burst_trace.py N FILE
"""
import sys

n, path = int(sys.argv[1]), sys.argv[2]
with open(path, 'w') as out:
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n<ListCmd>')
    for i in range(1, n + 1):
        data = ' '.join('%02X' % b for b in [0xCA, 0xFE] + list(i.to_bytes(4, 'big')) + [0x90, 0x00])
        out.write('<DataInfo><CmdId>%d</CmdId><DataType>0</DataType><Data>%s</Data>'
                  '<Description>burst %d</Description></DataInfo>' % (i, data, i))
    out.write('</ListCmd>')
