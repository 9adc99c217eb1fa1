# make demo: set up everything and impute a real table.
# make test: set up everything and run the C++ and the Python tests.
SHELL := /bin/bash
VENV := .venv
PY := $(VENV)/bin/python
STAMPS := build/stamps
SOURCES := $(shell find src python -type f -not -path "*/__pycache__/*") CMakeLists.txt pyproject.toml

.PHONY: demo test ctest pytest bench setup build system-packages

demo: build
	$(PY) demo/demo.py

test: ctest pytest

setup: $(STAMPS)/requirements

system-packages:
	@scripts/install_system_packages.sh

$(STAMPS)/venv: | system-packages
	@mkdir -p $(STAMPS)
	scripts/make_venv.sh
	@touch $@

$(STAMPS)/requirements: requirements-dev.txt $(STAMPS)/venv
	$(PY) -m pip install --quiet --upgrade pip
	$(PY) -m pip install --quiet -r requirements-dev.txt
	@touch $@

build: $(STAMPS)/module

$(STAMPS)/module: $(STAMPS)/requirements $(SOURCES)
	$(PY) -m pip install --quiet --no-build-isolation --no-deps .
	@touch $@

ctest: $(STAMPS)/requirements
	$(VENV)/bin/cmake -S . -B build/cpp -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) \
		-DCMAKE_BUILD_TYPE=Release -DMERVO_BUILD_MODULE=OFF -DMERVO_BUILD_TESTS=ON
	$(VENV)/bin/cmake --build build/cpp
	$(VENV)/bin/ctest --test-dir build/cpp --output-on-failure

pytest: build
	$(PY) -m pytest -q tests/python

bench: build
	$(PY) benchmarks/run.py
