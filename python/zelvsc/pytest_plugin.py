"""pytest fixture for replays: enable with ``pytest -p zelvsc.pytest_plugin``
or ``pytest_plugins = ["zelvsc.pytest_plugin"]`` in the top conftest.py.

The fixture ``zelvsc_replay`` is a function with the arguments of
``zelvsc.Replay``; it starts the run and returns it once the card is in.
A test may call ``run.stop()`` to check the report; runs still going at the
test's end are stopped then, and a run that zelvsc-replay refused (exit
status 2) fails the test.
"""

from __future__ import annotations

from typing import Any, Callable, Iterator

import pytest

from zelvsc.replay import Replay, ReplayError


@pytest.fixture
def zelvsc_replay() -> Iterator[Callable[..., Replay]]:
    """Starts zelvsc-replay runs for the test; stops each at its end."""
    runs: list[Replay] = []

    def start(trace: Any, **options: Any) -> Replay:
        run = Replay(trace, **options)
        run.start()
        runs.append(run)
        return run

    yield start
    errors: list[ReplayError] = []
    for run in reversed(runs):
        if run.ended:  # the test stopped it and saw the outcome
            continue
        try:
            run.stop()
        except ReplayError as error:
            errors.append(error)
    if errors:
        raise errors[0]
