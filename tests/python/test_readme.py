"""Every Python example of the README runs as written, each on its own."""
import pathlib
import re
import warnings

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
TEXT = README.read_text(encoding="utf-8")
# (the heading above it, the code) for each Python block.
BLOCKS = [(re.findall(r"^##+ (.*)$", TEXT[:m.start()], flags=re.M)[-1], m.group(1))
          for m in re.finditer(r"^```python\n(.*?)^```", TEXT, flags=re.S | re.M)]
# Examples that start a cluster or fit many tables take seconds.
SLOW = ("distributed", "n_imputations=20", "verbose=")


@pytest.mark.parametrize("block", [
    pytest.param(b, marks=[pytest.mark.slow] if any(s in b for s in SLOW) else [], id=f"{i}-{heading}")
    for i, (heading, b) in enumerate(BLOCKS)
])
def test_readme_example_runs(block, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # examples may save pictures
    for optional in ("statsmodels", "dask", "distributed", "matplotlib"):
        if re.search(rf"^\s*(import|from) {optional}\b", block, flags=re.M):
            pytest.importorskip(optional)
    if "plot_" in block:
        pytest.importorskip("matplotlib")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the native example warns, as it says
        exec(compile(block, str(README), "exec"), {"__name__": "readme"})


def test_readme_has_examples():
    assert len(BLOCKS) >= 6
