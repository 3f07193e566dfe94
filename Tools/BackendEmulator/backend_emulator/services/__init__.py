"""One module per backend service; each has `register(table)` that adds its routes."""

from . import oauth, stomptest, testroutes

MODULES = (testroutes, stomptest, oauth)


def register_all(table) -> None:
    for module in MODULES:
        module.register(table)
