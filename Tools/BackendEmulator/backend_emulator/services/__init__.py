"""One module per backend service; each has `register(table)` that adds its routes."""

from .. import issued_tokens
from . import lobby, metrics, oauth, qnvauth, stomptest, testroutes

MODULES = (testroutes, stomptest, qnvauth, oauth, lobby, metrics)


def register_all(table) -> None:
    issued_tokens.register(table)
    for module in MODULES:
        module.register(table)
