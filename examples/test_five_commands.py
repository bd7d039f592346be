"""A test of host code against a replayed card (pytest, pyscard, zelvsc).

In the lab, from the source tree:

    scripts/lab -- env PYTHONPATH=python /usr/bin/python3 -m pytest -p zelvsc.pytest_plugin \
        examples/test_five_commands.py

With the package installed, on a machine whose virtual reader is installed:

    pytest -p zelvsc.pytest_plugin test_five_commands.py
"""

from pathlib import Path

from smartcard.util import toBytes

TRACE = Path(__file__).with_name("five-commands.xml")


def card_serial(connection) -> bytes:
    """The host code under test: selects the master file, reads the serial number."""
    _, sw1, sw2 = connection.transmit(toBytes("00 A4 00 00 02 3F 00"))
    if (sw1, sw2) != (0x90, 0x00):
        raise RuntimeError("no master file: %02X %02X" % (sw1, sw2))
    data, sw1, sw2 = connection.transmit(toBytes("00 CA 01 01 04"))
    if (sw1, sw2) != (0x90, 0x00):
        raise RuntimeError("no serial number: %02X %02X" % (sw1, sw2))
    return bytes(data)


def test_card_serial(zelvsc_replay):
    run = zelvsc_replay(TRACE, atr="3B 02 14 50", timeout=30)
    connection = run.reader.createConnection()
    connection.connect()
    assert card_serial(connection) == bytes([1, 2, 3, 4])
    connection.disconnect()

    report = run.stop()
    # The trace holds five records; this host sends two commands.
    assert [r.cmd_id for r in report.records if r.consumed] == [1, 2]
    assert report.records[1].command == bytes(toBytes("00 CA 01 01 04"))
    assert [r.description for r in report.missing] == ["Read binary: 5 bytes", "Verify PIN: wrong, 2 tries left",
                                                       "Get challenge: 8 bytes"]
