"""Smoke test of an installed portable wheel: the module loads only libraries
that the wheel carries or that every manylinux system has, and each imputer
fills a small table. Run with LD_LIBRARY_PATH empty."""
import importlib.util
import os
import pathlib
import subprocess
import sys
import warnings

import numpy as np

import mervo

# What a manylinux wheel may take from the system: glibc's libraries and the GCC runtime.
SYSTEM_LIBRARIES = {
    "linux-vdso.so.1", "ld-linux-x86-64.so.2", "libc.so.6", "libm.so.6", "libpthread.so.0",
    "libdl.so.2", "librt.so.1", "libstdc++.so.6", "libgcc_s.so.1",
}


def loaded_libraries(path):
    """(name, resolved path or None) of every library the loader brings in for `path`."""
    out = subprocess.run(["ldd", str(path)], check=True, capture_output=True, text=True,
                         env={**os.environ, "LD_LIBRARY_PATH": ""}).stdout
    for line in out.splitlines():
        left, _, right = line.strip().partition(" => ")
        if right:
            target = right.rsplit(" (", 1)[0].strip()
            yield left, None if target == "not found" else pathlib.Path(target)
        else:
            name = left.rsplit(" (", 1)[0]
            yield pathlib.Path(name).name, pathlib.Path(name) if name.startswith("/") else None


def check_libraries(module, root):
    """The names of the libraries loaded from the wheel's own folder (in `root`,
    the folder of site-packages that holds the wheel); exits on any other
    outside the system set."""
    wheel_libraries = root / "mervo.libs"
    carried = []
    for name, path in loaded_libraries(module):
        if path is not None and wheel_libraries in path.resolve().parents:
            carried.append(path.name)
        elif pathlib.Path(name).name not in SYSTEM_LIBRARIES:
            sys.exit(f"wheel smoke test: {module.name} loads {name} from {path or 'nowhere'}, not from the wheel")
    for needed in ("tbb", "openblas"):
        if not any(needed in name for name in carried):
            sys.exit(f"wheel smoke test: no {needed} library carried by the wheel (carried: {carried})")
    return carried


def check_imputers():
    rng = np.random.default_rng(3)
    table = rng.normal(size=(60, 4))
    table[:, 3] += table[:, 0]
    holed = table.copy()
    holed[rng.random(table.shape) < 0.15] = np.nan
    imputers = [mervo.SimpleImputer(), mervo.ConstantImputer(value=1.5), mervo.KnnImputer(k=3),
                mervo.Mice(max_iter=3), mervo.Mice(max_iter=3, backend="ridge"), mervo.MissForest(seed=1)]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # MissForest is experimental and says so
        for imputer in imputers:
            filled = imputer.fit(holed).transform(holed)
            observed = ~np.isnan(holed)
            if filled.shape != holed.shape or np.isnan(filled).any() or not np.array_equal(filled[observed],
                                                                                          holed[observed]):
                sys.exit(f"wheel smoke test: {type(imputer).__name__} did not fill the table")


def load_engine(root):
    """The companion's native module, loaded from its file: importing it through
    mervo_sklearn would need scikit-learn, which the wheel does not require."""
    [path] = (root / "mervo_sklearn").glob("_engine.*.so")
    spec = importlib.util.spec_from_file_location("mervo_sklearn._engine", path)
    engine = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(engine)
    return engine, path


def check_multiple_imputation(engine):
    rng = np.random.default_rng(4)
    table = rng.normal(size=(80, 3))
    table[rng.random(table.shape) < 0.2] = np.nan
    tables = engine.Chains(max_iter=2, n_imputations=3, seed=0).fit_transform_all(table)
    if len(tables) != 3 or any(np.isnan(t).any() for t in tables):
        sys.exit("wheel smoke test: multiple imputation did not fill the tables")


def main():
    wheel = pathlib.Path(sys.argv[1])
    module = pathlib.Path(mervo.__file__).resolve()
    if pathlib.Path(sys.prefix).resolve() not in module.parents:
        sys.exit(f"wheel smoke test: imported {module}, not the installed wheel")
    carried = check_libraries(module, module.parent)
    engine, engine_path = load_engine(module.parent)
    check_libraries(engine_path, module.parent)
    check_imputers()
    check_multiple_imputation(engine)
    size = wheel.stat().st_size / 2**20
    print(f"wheel smoke test passed: {wheel.name} ({size:.1f} MiB) carries {', '.join(sorted(carried))}")


main()
