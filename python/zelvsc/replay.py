"""One run of ``zelvsc-replay`` for one test, and the run's report.

The run is the program itself (``zelvsc-replay --report json --out FILE``),
so a test gets exactly what a test job gets: the same hand-over, the same
endings and the same report. This module starts it, waits until the card is
in the reader, finds the reader's PC/SC name, ends the run with SIGINT when
the test is done and reads the JSON report.
"""

from __future__ import annotations

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass
from datetime import datetime
from types import TracebackType
from typing import IO, Any, Callable, Optional, Sequence, Union

PathLike = Union[str, "os.PathLike[str]"]

# zelvsc-replay's line once the records are queued and the card is in;
# it names the reader as the driver does ("Zelnora Virtual Card Reader 0").
_MONITORING = re.compile(r"^zelvsc-replay: monitoring (.+): (\d+) records handed over$")
# Off a terminal, one line a consumed record.
_CONSUMED = re.compile(r"^consumed \d{8} \[")
# pcscd names a reader after the driver's name with its index and slot.
_PCSCD_SUFFIX = re.compile(r" [0-9A-F]{2} [0-9A-F]{2}$")
_ERROR_STATUS = 2
# zelvsc-replay's ending is bounded (about 9 s, also with a stalled daemon);
# past this the process is taken as hung.
_STOP_LIMIT_S = 30.0
# A host that got its last answer from the reader plugin's ring has it
# reported within a few milliseconds; a stop waits that long for the run to
# end by itself, so that such a run ends as "all consumed", not "signal".
_SETTLE_S = 0.25
_MESSAGE_PREFIX = "zelvsc-replay: "


class ReplayError(Exception):
    """The run could not be used: zelvsc-replay refused it (exit status 2),
    did not start or end in time, or its report could not be read.

    ``status`` is zelvsc-replay's exit status when it ended (None otherwise);
    ``messages`` are its own messages, without the ``zelvsc-replay: `` prefix.
    """

    def __init__(self, message: str, status: Optional[int] = None, messages: Sequence[str] = ()) -> None:
        super().__init__(message)
        self.status = status
        self.messages = list(messages)


@dataclass(frozen=True)
class RecordResult:
    """One record of the trace, in list order, as the run left it.

    ``status`` is "consumed", "not consumed" or "not handed over" (a record
    without data); ``command`` is the host's command APDU that consumed the
    record and ``time`` when (UTC), both None unless consumed.
    """

    cmd_id: int
    description: str
    status: str
    command: Optional[bytes]
    time: Optional[datetime]

    @property
    def consumed(self) -> bool:
        """Whether a command of the host consumed the record."""
        return self.status == "consumed"


@dataclass(frozen=True)
class RunReport:
    """The run's report (zelvsc-replay's JSON report) and its exit status.

    ``ending`` is why the run ended: "all consumed", "timeout", "signal"
    (the run was stopped before every record was consumed) or
    "monitoring ended". ``exit_status`` is 0 (every record handed over was
    consumed), 1 (some were not, the timeout passed) or 128 + N (signal N
    ended the run). ``raw`` is the JSON object as read, for fields this
    class does not name.
    """

    trace: str
    reader: str
    atr: bytes
    ending: str
    seconds: float
    consumed: int
    not_consumed: int
    not_handed_over: int
    records: tuple[RecordResult, ...]
    exit_status: int
    raw: dict[str, Any]

    @property
    def all_consumed(self) -> bool:
        """Whether every record handed over was consumed."""
        return self.not_consumed == 0

    @property
    def missing(self) -> list[RecordResult]:
        """The records handed over that no command consumed, in list order."""
        return [r for r in self.records if r.status == "not consumed"]

    @classmethod
    def from_json(cls, data: Any, exit_status: int) -> RunReport:
        """Builds the report from zelvsc-replay's JSON object; raises
        ReplayError when the object is not such a report."""
        try:
            records = tuple(
                RecordResult(
                    cmd_id=int(r["cmdId"]),
                    description=str(r["description"]),
                    status=str(r["status"]),
                    command=None if r["command"] is None else bytes.fromhex(r["command"]),
                    time=None if r["time"] is None else datetime.fromisoformat(r["time"]),
                )
                for r in data["records"]
            )
            return cls(
                trace=str(data["trace"]),
                reader=str(data["reader"]),
                atr=bytes.fromhex(data["atr"]),
                ending=str(data["ending"]),
                seconds=float(data["seconds"]),
                consumed=int(data["consumed"]),
                not_consumed=int(data["notConsumed"]),
                not_handed_over=int(data["notHandedOver"]),
                records=records,
                exit_status=exit_status,
                raw=dict(data),
            )
        except (KeyError, TypeError, ValueError) as error:
            raise ReplayError(f"the report of zelvsc-replay is not one it writes ({error!r})", exit_status) from None


def find_program(program: Optional[PathLike] = None) -> str:
    """The zelvsc-replay to run: ``program`` when given, else
    ``$ZELVSC_REPLAY``, else the one in ``$ZELVSC_LAB_BIN`` (inside
    ``scripts/lab``), else the one on PATH. Raises ReplayError when there
    is none."""
    if program is not None:
        return os.fspath(program)
    if os.environ.get("ZELVSC_REPLAY"):
        return os.environ["ZELVSC_REPLAY"]
    lab_bin = os.environ.get("ZELVSC_LAB_BIN")
    if lab_bin and os.access(os.path.join(lab_bin, "zelvsc-replay"), os.X_OK):
        return os.path.join(lab_bin, "zelvsc-replay")
    found = shutil.which("zelvsc-replay")
    if found is None:
        raise ReplayError("zelvsc-replay was not found (not on PATH; $ZELVSC_REPLAY can name it)")
    return found


def knows_option(program: str, option: str) -> bool:
    """Whether ``program --help`` lists ``option``."""
    try:
        result = subprocess.run([program, "--help"], stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise ReplayError(f"{program} --help could not be run ({error})") from None
    return re.search(rb"(^|[\s\[])" + re.escape(option.encode()) + rb"(?![\w-])", result.stdout) is not None


def _hex(atr: Union[str, bytes, Sequence[int]]) -> str:
    if isinstance(atr, str):
        return atr
    return " ".join(f"{b:02X}" for b in bytes(atr))


class Replay:
    """One zelvsc-replay run, as a context manager.

    ``trace`` is the trace file; ``reader`` the virtual reader's position
    (``--reader``, default 0); ``atr`` the card's ATR as hex text or bytes
    (``--atr``; default zelvsc-replay's own); ``timeout`` ends the run after
    that many seconds (``--timeout``); ``match`` answers each command by
    what it is rather than by position (``--match``; a zelvsc-replay that
    does not know the option is refused with ReplayError); ``extra_args``
    go to zelvsc-replay as they are. ``start_timeout`` bounds the wait for
    the card.

    Entering starts the run and returns once the records are queued and
    pcscd shows the card in the reader: ``reader_name`` is then the
    reader's PC/SC name and ``reader`` its pyscard reader. Leaving (or
    ``stop()``) ends the run with SIGINT unless it ended by itself, waits
    for it and sets ``report``. An exit status of 2 raises ReplayError with
    zelvsc-replay's message.
    """

    def __init__(
        self,
        trace: PathLike,
        *,
        reader: int = 0,
        atr: Union[str, bytes, Sequence[int], None] = None,
        timeout: Optional[float] = None,
        match: bool = False,
        extra_args: Sequence[str] = (),
        program: Optional[PathLike] = None,
        start_timeout: float = 30.0,
    ) -> None:
        self.trace = os.fspath(trace)
        self.reader_number = reader
        self.atr = None if atr is None else _hex(atr)
        self.timeout = timeout
        self.match = match
        self.extra_args = list(extra_args)
        self.program = program
        self.start_timeout = start_timeout
        self.reader_name: Optional[str] = None
        self.reader: Any = None
        self.driver_name: Optional[str] = None
        self.handed_over: Optional[int] = None
        self.report: Optional[RunReport] = None
        self._process: Optional[subprocess.Popen[bytes]] = None
        self._folder: Optional[str] = None
        self._lines: list[str] = []
        self._lock = threading.Lock()
        self._monitoring = threading.Event()
        self._consumed_lines = 0
        self._drained = threading.Event()
        self._drain: Optional[threading.Thread] = None
        self._stop_error: Optional[ReplayError] = None

    @property
    def log(self) -> list[str]:
        """zelvsc-replay's standard error so far, one string a line."""
        with self._lock:
            return list(self._lines)

    @property
    def ended(self) -> bool:
        """Whether ``stop()`` was called and ended the run."""
        return self.report is not None or self._stop_error is not None

    @property
    def pid(self) -> Optional[int]:
        """The process id of the running zelvsc-replay."""
        return None if self._process is None else self._process.pid

    def arguments(self, program: str, out: str) -> list[str]:
        """zelvsc-replay's command line for this run."""
        args = [program, "--reader", str(self.reader_number)]
        if self.atr is not None:
            args += ["--atr", self.atr]
        if self.timeout is not None:
            args += ["--timeout", str(self.timeout)]
        if self.match:
            args.append("--match")
        return args + self.extra_args + ["--report", "json", "--out", out, "--", self.trace]

    def start(self) -> None:
        """Starts the run; returns once pcscd shows the card in the reader."""
        if self._process is not None:
            raise ReplayError("the run was started already")
        program = find_program(self.program)
        if self.match and not knows_option(program, "--match"):
            raise ReplayError(f"{program} does not know --match (answers by command); it needs a newer zelvsc-replay")
        self._folder = tempfile.mkdtemp(prefix="zelvsc-replay.")
        out = os.path.join(self._folder, "report.json")
        try:
            self._process = subprocess.Popen(
                self.arguments(program, out), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE
            )
        except OSError as error:
            self._remove_folder()
            raise ReplayError(f"{program} could not be started ({error})") from None
        assert self._process.stderr is not None
        self._drain = threading.Thread(target=self._read_errors, args=(self._process.stderr,), daemon=True)
        self._drain.start()
        try:
            self._wait_until_ready(time.monotonic() + self.start_timeout)
        except BaseException as error:
            # A run that did not start is over: stop() tells the same.
            if isinstance(error, ReplayError):
                self._stop_error = error
            try:
                self._end_process()
            finally:
                self._remove_folder()
            raise

    def stop(self) -> RunReport:
        """Ends the run (SIGINT unless it ended by itself), waits for it and
        returns its report, also kept as ``report``. Raises ReplayError when
        zelvsc-replay ended with status 2 or its report cannot be read. A
        second call gives the same outcome."""
        if self.report is not None:
            return self.report
        if self._stop_error is not None:
            raise self._stop_error
        if self._process is None:
            raise ReplayError("the run was not started")
        try:
            self._settle()
            status = self._end_process()
            self.report = self._read_report(status)
            return self.report
        except ReplayError as error:
            self._stop_error = error
            raise
        finally:
            self._remove_folder()

    def wait(self, timeout: Optional[float] = None) -> RunReport:
        """Waits for the run to end by itself (every record consumed, its
        ``timeout`` passed) and returns its report as ``stop()`` does.
        Raises ReplayError when it has not ended within ``timeout`` seconds;
        the run then goes on."""
        if self._process is None:
            raise ReplayError("the run was not started")
        if not self.ended:
            try:
                self._process.wait(timeout)
            except subprocess.TimeoutExpired:
                raise ReplayError(f"the run did not end within {timeout:g} s") from None
        return self.stop()

    def __enter__(self) -> Replay:
        self.start()
        return self

    def __exit__(
        self,
        kind: Optional[type[BaseException]],
        error: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        try:
            self.stop()
        except ReplayError as stop_error:
            # The test's own failure is the one to see; the run's goes with it.
            if error is None:
                raise
            error.add_note(f"and the replay: {stop_error}")

    def _read_errors(self, stream: IO[bytes]) -> None:
        for raw in stream:
            line = raw.decode("utf-8", errors="replace").rstrip("\r\n")
            with self._lock:
                self._lines.append(line)
            if _CONSUMED.match(line):
                self._consumed_lines += 1
                continue
            found = _MONITORING.match(line)
            if found and not self._monitoring.is_set():
                self.driver_name = found.group(1)
                self.handed_over = int(found.group(2))
                self._monitoring.set()
        stream.close()
        self._drained.set()

    def _messages(self) -> list[str]:
        return [line[len(_MESSAGE_PREFIX) :] for line in self.log if line.startswith(_MESSAGE_PREFIX)]

    def _refused(self, status: int) -> ReplayError:
        messages = self._messages()
        text = "; ".join(messages) if messages else "no message"
        if status < 0:
            return ReplayError(f"zelvsc-replay was killed by signal {-status} ({text})", status, messages)
        return ReplayError(f"zelvsc-replay failed (exit status {status}): {text}", status, messages)

    def _wait_until_ready(self, deadline: float) -> None:
        assert self._process is not None
        while not self._monitoring.wait(0.02):
            if self._drained.is_set():
                raise self._refused(self._process.wait())
            if time.monotonic() >= deadline:
                raise ReplayError(f"zelvsc-replay did not start monitoring within {self.start_timeout:g} s")
        assert self.driver_name is not None
        self.reader = _find_reader(self.driver_name, deadline)
        self.reader_name = str(self.reader)
        _wait_for_card(self.reader_name, deadline, lambda: self._process is not None and self._process.poll() is None)

    def _settle(self) -> None:
        process = self._process
        assert process is not None
        deadline = time.monotonic() + _SETTLE_S
        while process.poll() is None:
            if self.handed_over is not None and self._consumed_lines >= self.handed_over:
                # Every record was consumed: the run ends by itself at once.
                try:
                    process.wait(_STOP_LIMIT_S)
                except subprocess.TimeoutExpired:
                    pass
                return
            if time.monotonic() >= deadline:
                return
            time.sleep(0.005)

    def _end_process(self) -> int:
        process = self._process
        assert process is not None
        if process.poll() is None:
            process.send_signal(signal.SIGINT)
        try:
            process.wait(_STOP_LIMIT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise ReplayError(f"zelvsc-replay did not end within {_STOP_LIMIT_S:g} s of SIGINT; it was killed") from None
        self._drained.wait(_STOP_LIMIT_S)
        return process.returncode

    def _read_report(self, status: int) -> RunReport:
        if status == _ERROR_STATUS or status < 0 or (2 < status < 128):
            raise self._refused(status)
        assert self._folder is not None
        try:
            with open(os.path.join(self._folder, "report.json"), encoding="utf-8") as report:
                data = json.load(report)
        except (OSError, ValueError) as error:
            raise ReplayError(f"the report of zelvsc-replay cannot be read ({error})", status) from None
        return RunReport.from_json(data, status)

    def _remove_folder(self) -> None:
        if self._folder is not None:
            shutil.rmtree(self._folder, ignore_errors=True)
            self._folder = None


def _find_reader(driver_name: str, deadline: float) -> Any:
    """The pyscard reader pcscd names after ``driver_name``."""
    try:
        from smartcard.System import readers
    except ImportError:
        raise ReplayError("pyscard is needed to find the reader (Debian: python3-pyscard)") from None
    last = "pcscd lists no such reader"
    while True:
        try:
            for reader in readers():
                name = str(reader)
                if name.startswith(driver_name) and _PCSCD_SUFFIX.fullmatch(name[len(driver_name) :]):
                    return reader
        except Exception as error:  # pyscard's errors when pcscd cannot be reached
            last = str(error)
        if time.monotonic() >= deadline:
            raise ReplayError(f'no PC/SC reader for "{driver_name}" ({last})')
        time.sleep(0.02)


def _wait_for_card(name: str, deadline: float, running: Callable[[], bool]) -> None:
    """Returns once pcscd shows a card in reader ``name``, or once the run
    is over (``running()`` is false): a run whose timeout passed before the
    card was seen has its report all the same."""
    from smartcard import scard

    result, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
    if result != scard.SCARD_S_SUCCESS:
        raise ReplayError(f"no PC/SC context ({scard.SCardGetErrorMessage(result)})")
    try:
        state = scard.SCARD_STATE_UNAWARE
        while running():
            left = max(0, min(100, int((deadline - time.monotonic()) * 1000)))
            result, states = scard.SCardGetStatusChange(context, left, [(name, state)])
            if result == scard.SCARD_S_SUCCESS:
                state = states[0][1] & ~scard.SCARD_STATE_CHANGED
                if state & scard.SCARD_STATE_PRESENT:
                    return
            elif result != scard.SCARD_E_TIMEOUT:
                raise ReplayError(f"{name}: {scard.SCardGetErrorMessage(result)}")
            if time.monotonic() >= deadline:
                raise ReplayError(f"{name}: no card within the start timeout")
    finally:
        scard.SCardReleaseContext(context)
