import os
import unittest

from . import support


def _socket_inodes(pid: int) -> set:
    inodes = set()
    fd_dir = f"/proc/{pid}/fd"
    for fd in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    return inodes


def _inet_sockets(inodes: set) -> list:
    """(table, local address, local port, state) of each IP socket with one of the inodes."""
    found = []
    for table in ("tcp", "tcp6", "udp", "udp6"):
        with open(f"/proc/net/{table}") as f:
            next(f)
            for line in f:
                fields = line.split()
                address, port = fields[1].split(":")
                if fields[9] in inodes:
                    found.append((table, address, int(port, 16), fields[3]))
    return found


LOOPBACK_HEX = "0100007F"  # 127.0.0.1 as /proc/net/tcp writes it on little-endian machines
TCP_LISTEN = "0A"


class Listeners(unittest.TestCase):
    def test_every_socket_of_the_emulator_is_on_127_0_0_1_and_the_listeners_are_those_reported(self):
        emulator = support.emulator()
        stun_port = int(emulator.service("stun/log", method="GET")["address"].rsplit(":", 1)[1])
        sockets = _inet_sockets(_socket_inodes(emulator.pid))
        self.assertTrue(sockets)
        for table, address, port, _ in sockets:
            self.assertIn(table, ("tcp", "udp"), f"port {port}")
            self.assertEqual(address, LOOPBACK_HEX, f"port {port}")
        listening = {port for table, _, port, state in sockets if table == "tcp" and state == TCP_LISTEN}
        self.assertEqual(listening, set(emulator.ports.values()) | {emulator.http_port})
        # The datagram sockets: the STUN server's, and the media plane's once a join started it.
        plane_port = emulator.service("media/media", method="GET")["port"]
        datagram_ports = {port for table, _, port, _ in sockets if table == "udp"}
        self.assertEqual(datagram_ports - {plane_port}, {stun_port})

    def test_plain_http_listener_serves_the_same_routes(self):
        status, _, body = support.request("POST", "/test/status/202?body=plain", listener="http")
        self.assertEqual((status, body), (202, b"plain"))
