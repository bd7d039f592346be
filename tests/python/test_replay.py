"""zelvsc.Replay and the pytest fixture against the real zelvsc-replay in a
lab of two readers (scripts/lab --readers 2), with pyscard as the host."""

from __future__ import annotations

import os
import stat
import time
import xml.etree.ElementTree as ET
from pathlib import Path
from typing import Optional

import pytest
from smartcard import scard

from zelvsc import Replay, ReplayError

SOURCE = Path(__file__).resolve().parents[2]
FIVE = SOURCE / "examples" / "five-commands.xml"
COMMANDS = [
    bytes.fromhex(line)
    for line in (SOURCE / "examples" / "five-commands.scriptor").read_text().splitlines()
    if line[:2].isalnum() and line != "reset"
]
ANSWERS = [bytes.fromhex(d.text or "") for d in ET.parse(FIVE).getroot().iter("Data")]
DESCRIPTIONS = [d.text for d in ET.parse(FIVE).getroot().iter("Description")]


def card_present(name: str) -> bool:
    result, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
    assert result == scard.SCARD_S_SUCCESS
    try:
        result, states = scard.SCardGetStatusChange(context, 0, [(name, scard.SCARD_STATE_UNAWARE)])
        assert result == scard.SCARD_S_SUCCESS, scard.SCardGetErrorMessage(result)
        return bool(states[0][1] & scard.SCARD_STATE_PRESENT)
    finally:
        scard.SCardReleaseContext(context)


def send(run: Replay, count: int) -> None:
    """The host: the first COUNT commands of the example, each answered with its record."""
    connection = run.reader.createConnection()
    connection.connect()
    for command, answer in zip(COMMANDS[:count], ANSWERS):
        data, sw1, sw2 = connection.transmit(list(command))
        assert bytes(data + [sw1, sw2]) == answer
    connection.disconnect()


def test_example_has_five_commands() -> None:
    assert len(COMMANDS) == len(ANSWERS) == 5


@pytest.mark.parametrize("reader", [0, 1])
def test_every_record_consumed(reader: int) -> None:
    # The last answer ends the run by itself: "all consumed", status 0,
    # each record with the command that consumed it; the ATR reached the card.
    atr = bytes.fromhex("3B 8A 80 01 5A 65 6C 6E 6F 72 61 21 21 6F")
    with Replay(FIVE, reader=reader, atr=atr, timeout=30) as run:
        assert run.reader_name == f"Zelnora Virtual Card Reader {reader} {reader:02X} 00"
        connection = run.reader.createConnection()
        connection.connect()
        assert bytes(connection.getATR()) == atr
        connection.disconnect()
        send(run, 5)
    report = run.report
    assert report is not None
    assert (report.exit_status, report.ending, report.all_consumed) == (0, "all consumed", True)
    assert [r.command for r in report.records] == COMMANDS
    assert [r.description for r in report.records] == DESCRIPTIONS
    assert all(r.consumed and r.time is not None and r.time.utcoffset().total_seconds() == 0 for r in report.records)
    assert (report.reader, report.atr, report.trace) == (f"Zelnora Virtual Card Reader {reader}", atr, str(FIVE))
    assert run.handed_over == 5 and sum(line.startswith("consumed ") for line in run.log) == 5


class HostFault(Exception):
    pass


def test_stopped_early_by_the_block_ending() -> None:
    # A test that fails after three commands: its own exception comes
    # through; the run is stopped (SIGINT), the rest listed, the card ejected.
    with pytest.raises(HostFault):
        with Replay(FIVE, timeout=30) as run:
            send(run, 3)
            raise HostFault()
    report = run.report
    assert report is not None
    assert (report.exit_status, report.ending) == (130, "signal")
    assert (report.consumed, report.not_consumed, report.all_consumed) == (3, 2, False)
    assert [(r.cmd_id, r.status, r.command) for r in report.missing] == [(4, "not consumed", None),
                                                                          (5, "not consumed", None)]
    assert run.reader_name is not None and not card_present(run.reader_name)
    assert run.stop() is report


def test_wait_for_the_timeout() -> None:
    with Replay(FIVE, timeout=0.5) as run:
        send(run, 1)
        with pytest.raises(ReplayError, match="did not end within 0.01 s"):
            run.wait(0.01)
        report = run.wait(20)
    assert (report.exit_status, report.ending, report.consumed) == (1, "timeout", 1)
    assert run.report is report


def write(path: Path, text: str) -> Path:
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return path


NOT_A_LIST = "<html><body>no list</body></html>\n"


@pytest.mark.parametrize(
    "options, status, message",
    [
        ({"reader": 2}, 2, "there is no virtual reader 2 (the driver lists 2)"),
        ({"trace": "page.xml"}, 2, "page.xml: no command record in the file"),
        ({"timeout": -1}, 2, '--timeout wants a positive number of seconds, not "-1"'),
        ({"atr": "3G"}, 2, '--atr wants hex bytes, for example "3B 02 14 50", not "3G"'),
        ({"program": "/nonexistent/zelvsc-replay"}, None, "/nonexistent/zelvsc-replay could not be started"),
    ],
)
def test_refused_runs(tmp_path: Path, options: dict, status: Optional[int], message: str) -> None:
    (tmp_path / "page.xml").write_text(NOT_A_LIST)
    if "trace" in options:
        options["trace"] = tmp_path / options["trace"]
    options.setdefault("trace", FIVE)
    run = Replay(**options)
    with pytest.raises(ReplayError) as caught:
        with run:
            pytest.fail("the run started")
    assert message in str(caught.value)
    assert caught.value.status == status
    assert run.reader_name is None and run.report is None


def test_match_needs_a_replay_that_knows_it(tmp_path: Path) -> None:
    # Two stand-ins for zelvsc-replay: one whose --help has no --match is
    # not run at all; one that lists it gets --match on its command line.
    calls = tmp_path / "calls"
    usage = "usage: zelvsc-replay [--reader N] [--atr HEX]%s TRACE.xml"
    body = '#!/bin/sh\n[ "$1" = --help ] && { echo "%s"; exit 0; }\necho "$@" >>"%s"\n' \
           'echo "zelvsc-replay: refused by the stand-in" >&2\nexit 2\n'
    old = write(tmp_path / "old", body % (usage % "", calls))
    with pytest.raises(ReplayError, match=f"{old} does not know --match"):
        Replay(FIVE, match=True, program=old).start()
    assert not calls.exists()
    new = write(tmp_path / "new", body % (usage % " [--match]", calls))
    with pytest.raises(ReplayError) as caught:
        Replay(FIVE, match=True, program=new).start()
    assert (caught.value.status, caught.value.messages) == (2, ["refused by the stand-in"])
    assert "--match" in calls.read_text().split()


def test_fixture_stops_what_the_test_left_going(pytester: pytest.Pytester) -> None:
    # A session of its own: its first test leaves a run going, its second
    # finds that run stopped at the first one's end, the card ejected.
    pytester.makepyfile(
        f"""
        import os
        from test_replay import card_present, send
        left_going = []

        def test_leaves_it_going(zelvsc_replay):
            run = zelvsc_replay({str(FIVE)!r}, reader=1, timeout=30)
            send(run, 2)
            left_going.append(run)

        def test_stopped():
            (run,) = left_going
            assert (run.report.exit_status, run.report.consumed, run.report.not_consumed) == (130, 2, 3)
            assert not os.path.exists(f"/proc/{{run.pid}}")
            assert not card_present(run.reader_name)
        """
    )
    result = pytester.runpytest_inprocess("-p", "zelvsc.pytest_plugin", "-p", "no:cacheprovider")
    result.assert_outcomes(passed=2)


STAND_IN_REPORT = (
    '{"trace": "t.xml", "reader": "Zelnora Virtual Card Reader 0", "atr": "3B 02 14 50", "ending": "timeout",'
    ' "seconds": 0.5, "consumed": 0, "notConsumed": 1, "notHandedOver": 0, "records": [{"cmdId": 1,'
    ' "description": "d", "status": "not consumed", "command": null, "time": null}]}'
)


@pytest.mark.parametrize("report, error", [(STAND_IN_REPORT, None), ('{"records": 3}', "is not one it writes")])
def test_run_over_before_the_card_is_seen(tmp_path: Path, report: str, error: Optional[str]) -> None:
    # A stand-in whose run ends (its timeout passed) before pcscd showed the
    # card: the run is entered at once, not after the start timeout, and
    # its report is read; a report that is not zelvsc-replay's is refused.
    (tmp_path / "report").write_text(report)
    program = write(tmp_path / "stand-in", f"""#!/bin/sh
while [ $# -gt 0 ]; do [ "$1" = --out ] && cp "{tmp_path}/report" "$2"; shift; done
echo "zelvsc-replay: monitoring Zelnora Virtual Card Reader 0: 1 records handed over" >&2
exit 1
""")
    run = Replay(FIVE, program=program, start_timeout=20)
    begin = time.monotonic()
    run.start()
    assert time.monotonic() - begin < 5
    assert run.reader_name == "Zelnora Virtual Card Reader 0 00 00" and not card_present(run.reader_name)
    if error is None:
        assert (run.stop().exit_status, run.stop().ending, len(run.stop().missing)) == (1, "timeout", 1)
    else:
        with pytest.raises(ReplayError, match=error):
            run.stop()
