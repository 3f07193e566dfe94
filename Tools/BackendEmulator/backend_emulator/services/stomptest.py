"""The STOMP broker on a test path, with no service checks: /test/stomp (query name=NAME names the
connection for the control interface, else it is "test-<n>")."""

from .. import routes as r
from .. import stomp

BROKER = stomp.Broker("test")


def register(table: r.RouteTable) -> None:
    table.add("GET", "/test/stomp", BROKER.handle)
