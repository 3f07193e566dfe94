"""One module per backend service; each has `register(table)` that adds its routes."""

from . import stomptest, testroutes

MODULES = (testroutes, stomptest)


def register_all(table) -> None:
    for module in MODULES:
        module.register(table)
