"""Options of the Jinja differential tests: the path of the engine's command-line renderer."""


def pytest_addoption(parser):
    parser.addoption("--jinja-render", action="store", default=None,
                     help="path of the jinja_render program built from the engine")
