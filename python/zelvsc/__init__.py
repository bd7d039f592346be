"""Replays of ZelVirtualSmartCard trace files for tests of PC/SC host programs.

A test starts ``zelvsc-replay`` with a trace, talks to the virtual reader
(with pyscard, or by running the host program under test), and gets the
run's report back as Python objects::

    import zelvsc

    with zelvsc.Replay("five-commands.xml", timeout=30) as run:
        connection = run.reader.createConnection()
        connection.connect()
        ...
    assert run.report.all_consumed

For pytest, ``zelvsc.pytest_plugin`` offers the same as the fixture
``zelvsc_replay``.
"""

from zelvsc.replay import RecordResult, Replay, ReplayError, RunReport

__all__ = ["RecordResult", "Replay", "ReplayError", "RunReport"]
