"""The markers of the Python suites: `make check` leaves the slow cases out."""


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: seconds of work or a fresh process per case; left out by `make check`")
