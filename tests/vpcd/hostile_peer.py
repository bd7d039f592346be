#!/usr/bin/env python3
"""A peer that plays vpcd badly, one way per case, to zelvsc-replay --vpcd.

   hostile_peer.py REPLAY CARD_NS LISTEN_IP WORK

Runs in the remote namespace and listens where vpcd would; starts the replay
in the card namespace for each case. After the bad part, a case that expects
the replay to go on plays vpcd well (on the same connection or a new one):
the ATR, then commands until the replay closes, each answered by the next
record. The replay must end on its own within its bound, with the expected
status, its report whole and the count exact.
"""
import json
import os
import random
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

replay, card_ns, listen_ip, work = sys.argv[1:5]
PORT = 35963
N = 50
ATR = bytes.fromhex('3B021450')

trace = os.path.join(work, 'hostile.xml')
with open(trace, 'w') as out:
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n<ListCmd>')
    for i in range(1, N + 1):
        data = ' '.join('%02X' % b for b in [0xCA, 0xFE] + list(i.to_bytes(4, 'big')) + [0x90, 0x00])
        out.write('<DataInfo><CmdId>%d</CmdId><DataType>0</DataType><Data>%s</Data>'
                  '<Description>record %d</Description></DataInfo>' % (i, data, i))
    out.write('</ListCmd>')


def frame(message):
    return struct.pack('>H', len(message)) + message


def read_exactly(conn, size, limit=5.0):
    data = b''
    end = time.monotonic() + limit
    while len(data) < size:
        left = end - time.monotonic()
        if left <= 0 or not select.select([conn], [], [], left)[0]:
            raise TimeoutError('no answer within %.0f s' % limit)
        chunk = conn.recv(size - len(data))
        if not chunk:
            raise EOFError('closed')
        data += chunk
    return data


def read_frame(conn):
    size = struct.unpack('>H', read_exactly(conn, 2))[0]
    return read_exactly(conn, size)


def good_session(conn):
    """vpcd played well; gives the record numbers answered, in order."""
    conn.sendall(frame(b'\x04'))
    atr = read_frame(conn)
    assert atr == ATR, 'the ATR asked for: %s' % atr.hex()
    seen = []
    while True:
        try:
            conn.sendall(frame(bytes.fromhex('00B0000000')))
            answer = read_frame(conn)
        except (EOFError, ConnectionError):
            return seen
        assert answer[:2] == b'\xCA\xFE' and answer[-2:] == b'\x90\x00', answer.hex()
        seen.append(int.from_bytes(answer[2:6], 'big'))


def accept(server, limit=10.0):
    if not select.select([server], [], [], limit)[0]:
        raise TimeoutError('the replay did not connect')
    conn, _ = server.accept()
    return conn


def flood_unread(conn):
    """Sends ATR requests without ever reading the answers."""
    def run():
        try:
            for _ in range(400):
                conn.sendall(frame(b'\x04') * 1000)
        except OSError:
            pass
    threading.Thread(target=run, daemon=True).start()


# Each case: (name, bad part on the first connection, whether the replay goes
# on to a good session on the same connection or a new one, options, the
# expected exit status and the text its standard error must hold).
def empty_and_controls(conn):
    # An empty message, the power controls and unknown controls: none is
    # answered (the first answer the good session reads is its ATR).
    conn.sendall(frame(b'') + frame(b'\x00') + frame(b'\x01') + frame(b'\x02') + frame(b'\x03') + frame(b'\xFF'))
    return 'same'


def longest(conn):
    # A command of 65,535 bytes, the most the length carries: a command like
    # any other, answered by record 1.
    conn.sendall(frame(bytes.fromhex('00B00000') + b'\x5A' * (0xFFFF - 4)))
    answer = read_frame(conn)
    assert answer[:6] == bytes.fromhex('CAFE00000001'), answer.hex()
    return 'same'


def truncated(conn):
    # A length that promises 16 bytes, three of them, and the end.
    conn.sendall(b'\x00\x10\x00\xB0\x00')
    conn.close()
    return 'new'


def closes_at_once(conn):
    # A peer that takes the connection and ends it, three times over.
    conn.close()
    for _ in range(2):
        accept(server).close()
    return 'new'


def random_bytes(conn):
    # Bytes at random, read as lengths and messages, then the end.
    conn.sendall(random.Random(29).randbytes(4096))
    conn.close()
    return 'new'


def half_left(conn):
    # The start of the longest message, then silence with the connection open.
    conn.sendall(b'\xFF\xFF' + b'\x00' * 100)
    return 'new'


def never_reads(conn):
    flood_unread(conn)
    return 'new'


def late(conn):
    # vpcd came up after the replay started (the listening socket is made
    # late for this case): a good session on the first connection.
    return 'same'


def never_reads_to_the_end(conn):
    flood_unread(conn)
    return 'none'


CASES = [
    ('empty message and controls', empty_and_controls, [], 0, ''),
    ('65,535-byte command', longest, [], 0, ''),
    ('truncated message', truncated, [], 0, 'the connection was closed; connecting again'),
    ('a peer that closes at once', closes_at_once, [], 0, 'the connection was closed; connecting again'),
    ('random bytes', random_bytes, [], 0, 'connecting again'),
    ('half a message left', half_left, [], 0, 'a message was left unfinished for 2 s; connecting again'),
    ('a peer that never reads', never_reads, [], 0, 'our answers were not read for 2 s; connecting again'),
    ('vpcd not there yet', late, [], 0, 'does not answer (Connection refused); trying again until the run ends'),
    ('never reads, the time runs out', never_reads_to_the_end, ['--timeout', '5'], 1, ''),
    ('never reads, SIGTERM', never_reads_to_the_end, ['--timeout', '60', 'SIGTERM'], 128 + signal.SIGTERM, ''),
]

def listen():
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # Small buffers, so that answers not read fill them soon.
    server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    server.bind((listen_ip, PORT))
    server.listen(4)
    return server


failures = 0
for name, bad, options, expected, told in CASES:
    server = None if bad is late else listen()
    report = os.path.join(work, 'hostile.json')
    if os.path.exists(report):
        os.remove(report)
    send_signal = 'SIGTERM' in options
    args = [o for o in options if o != 'SIGTERM']
    if '--timeout' not in args:
        args += ['--timeout', '30']
    err = open(os.path.join(work, 'hostile.err'), 'w+')
    proc = subprocess.Popen(['ip', 'netns', 'exec', card_ns, 'env', 'ZELVSC_DEVDIR=' + os.path.join(work, 'nodev'),
                             replay, '--vpcd', listen_ip, '--report', 'json', '--out', report] + args + [trace],
                            stdout=subprocess.DEVNULL, stderr=err)
    problem = None
    seen = []
    conns = []
    try:
        if server is None:
            time.sleep(1)
            server = listen()
        conn = accept(server)
        conns.append(conn)
        then = bad(conn)
        if then == 'new':
            conn = accept(server)
            conns.append(conn)
        if then != 'none':
            seen = good_session(conn)
        elif send_signal:
            time.sleep(1)
            proc.send_signal(signal.SIGTERM)
        status = proc.wait(timeout=40)
    except Exception as error:  # noqa: BLE001 - any failure of the case is reported
        problem = '%s: %s' % (type(error).__name__, error)
        proc.kill()
        status = proc.wait()
    for c in conns:
        c.close()
    if server:
        server.close()
    err.seek(0)
    stderr = err.read()
    err.close()
    try:
        if problem:
            raise AssertionError(problem)
        assert status == expected, 'exit status %d, expected %d' % (status, expected)
        assert told in stderr, 'standard error does not hold "%s"' % told
        r = json.load(open(report))
        assert len(r['records']) == N, len(r['records'])
        consumed = [x['cmdId'] for x in r['records'] if x['status'] == 'consumed']
        assert consumed == list(range(1, len(consumed) + 1)), consumed
        if expected == 0:
            # Answers the bad part took stay counted; the good session got
            # the rest, in order, up to the last record.
            assert r['consumed'] == N and r['ending'] == 'all consumed', r['consumed']
            assert seen and seen == list(range(seen[0], N + 1)), seen
            if bad in (empty_and_controls, truncated, closes_at_once, half_left, never_reads, late):
                assert seen[0] == 1, 'a bad message consumed a record: %s' % seen[:3]
        else:
            assert r['consumed'] == 0 and r['ending'] == ('signal' if send_signal else 'timeout'), r['ending']
        print('ok: %s' % name)
    except (AssertionError, OSError, ValueError, KeyError) as error:
        failures += 1
        told_lines = [line for line in stderr.splitlines() if not line.startswith('consumed ')]
        print('FAIL: %s: %s\n  replay: %s' % (name, error, '\n  '.join(told_lines)[-2000:]), file=sys.stderr)
sys.exit(1 if failures else 0)
