"""Progress of long native calls, drawn from the counter the native work keeps.

While native work runs, the thread waiting for it polls for Ctrl-C every 50 ms;
it then also calls this thread's listener with (done, total, per_pass, column)
and once more when the work ends. A `Report` is that listener: with
``verbose=1`` a progress bar (tqdm's when installed, so it renders in Jupyter,
else one stderr line redrawn in place), with ``verbose=2`` a line each time the
pass or the column changes. A call shorter than `quiet_seconds` draws nothing.
"""
from __future__ import annotations

import sys
import time
from collections.abc import Sequence
from types import TracebackType
from typing import Any, TextIO

from . import _engine

#: Calls that end sooner draw nothing.
quiet_seconds = 1.0
#: The plain bar is redrawn at most this often.
_redraw_seconds = 0.2


def _load_tqdm() -> Any:
    """tqdm's automatic bar (a widget in Jupyter), or None without tqdm."""
    try:
        from tqdm.auto import tqdm  # type: ignore[import-untyped,unused-ignore]
    except ImportError:
        return None
    return tqdm


class Report:
    """The progress listener of one native call on this thread.

    Parameters
    ----------
    verbose : int
        0 silent, 1 a bar, 2 a line per pass (or round) and column.
    title : str
        What runs, e.g. ``"MissForest.fit"``.
    unit : str or None
        What one pass is called (``"pass"``, ``"round"``); None for work of one pass.
    names : sequence or None
        The column names, by native column index.
    """

    def __init__(self, verbose: int, title: str, unit: str | None, names: Sequence[Any] | None,
                 stream: TextIO | None = None) -> None:
        self.verbose = verbose
        self.title = title
        self.unit = unit
        self.names = names
        self.stream = stream
        self._start = 0.0
        self._drawn_at = -1.0
        self._bar: Any = None
        self._plain = False
        self._last_line: tuple[int, int] | None = None
        self._previous: Any = None

    def __enter__(self) -> Report:
        self._start = time.monotonic()
        if self.verbose > 0:
            self._previous = _engine.listen(self)
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 trace: TracebackType | None) -> None:
        if self.verbose <= 0:
            return
        _engine.listen(self._previous)
        if self._bar is not None:
            self._bar.close()
        elif self._plain:
            self._write("\n")
        if self.verbose >= 2 and self._elapsed() >= quiet_seconds:
            ending = "stopped" if kind is not None else "done"
            self._write(f"[{self.title}] {ending} in {self._elapsed():.1f} s\n")

    def _elapsed(self) -> float:
        return time.monotonic() - self._start

    def _write(self, text: str) -> None:
        stream = self.stream if self.stream is not None else sys.stderr
        stream.write(text)
        stream.flush()

    def _column(self, column: int) -> str:
        if column < 0:
            return ""
        if self.names is not None and column < len(self.names):
            return f"column {self.names[column]!r}"
        return f"column {column}"

    def _where(self, done: int, total: int, per_pass: int, column: int) -> tuple[int, int, str]:
        """(pass from 1, passes, the text naming pass and column; none once
        done: MissForest counts the rounds it did not need as done)."""
        passes = max(1, total // per_pass) if per_pass else 1
        current = min(passes, done // per_pass + 1) if per_pass else 1
        if done >= total:
            return passes, passes, ""
        parts = []
        if self.unit is not None and passes > 1:
            parts.append(f"{self.unit} {current}/{passes}")
        named = self._column(column)
        if named:
            parts.append(named)
        return current, passes, ", ".join(parts)

    def __call__(self, done: int, total: int, per_pass: int, column: int) -> None:
        elapsed = self._elapsed()
        if elapsed < quiet_seconds or total <= 0:
            return
        current, _, where = self._where(done, total, per_pass, column)
        if self.verbose >= 2:
            key = (current, column)
            if where and key != self._last_line:
                self._last_line = key
                self._write(f"[{self.title}] {where or 'working'} ({elapsed:.1f} s)\n")
            return
        if self._bar is None and not self._plain:
            tqdm = _load_tqdm()
            if tqdm is not None:
                self._bar = tqdm(total=total, initial=done, desc=self.title, file=self.stream, leave=False)
            else:
                self._plain = True
        if self._bar is not None:
            self._bar.set_postfix_str(where, refresh=False)
            self._bar.update(done - self._bar.n)
            return
        if elapsed - self._drawn_at < _redraw_seconds and done < total:
            return
        self._drawn_at = elapsed
        share = min(1.0, done / total)
        left = f", about {elapsed / share * (1 - share):.0f} s left" if 0 < share < 1 else ""
        text = f"{self.title}: {share:4.0%}" + (f" ({where})" if where else "") + left
        self._write("\r" + text.ljust(78))
