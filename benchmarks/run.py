"""Runs every benchmark of this folder, one after another."""
import pathlib
import subprocess
import sys

here = pathlib.Path(__file__).parent
failed = 0
for script in sorted(here.glob("bench_*.py")):
    print(f"\n# {script.name}", flush=True)
    failed |= subprocess.run([sys.executable, str(script)], cwd=here).returncode
sys.exit(failed)
