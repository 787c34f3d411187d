# SPDX-License-Identifier: Apache-2.0
"""--map-ports against a home router in network namespaces (home-router.sh): the server inside, a
miniupnpd router masquerading it, and clients outside that reach only the router's address.

Needs root, to make namespaces; skipped with a message otherwise."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import Server, run_client  # noqa: E402

ROUTER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "home-router.sh")
INSIDE, GATEWAY, OUTSIDE = "kftp-in", "kftp-gw", "kftp-out"
SERVER_ADDRESS, ROUTER_OUTSIDE = "192.168.77.2", "20.77.0.1"
# The router answers within milliseconds; a mapping step that took this long is broken.
MAPPING_TIMEOUT = 15
# The router takes a while over each mapping: tests of other things map a short passive range.
FEW_PORTS, FEW_PORTS_TEXT = ("--passive-ports", "50000-50003"), "50000 to 50003"
PAYLOAD = bytes(range(256)) * 1200 + b"\r\n\n\r\x00 end"


def router(*args):
    return subprocess.run(["bash", ROUTER, *args], capture_output=True, text=True, timeout=120)


def mappings():
    """The router's port mappings, one "dport N dnat ip to ADDRESS:PORT" each."""
    return router("mappings").stdout.splitlines()


def in_ns(namespace, *args):
    return ["ip", "netns", "exec", namespace, *args]


def setUpModule():
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root, to make network namespaces for the home router")
    made = router("up", "--no-gateway")
    if made.returncode != 0:
        raise unittest.SkipTest("network namespaces cannot be made here: " + made.stderr.strip())


def tearDownModule():
    router("down")


class HomeRouter(unittest.TestCase):
    def start_router(self, *args):
        made = router("up", *args)
        self.assertEqual(made.returncode, 0, made.stderr)

    def start_server(self, *args, port=0, env=None):
        """The server inside, listening on its address there; nothing outside these namespaces
        can reach it."""
        server = Server("--tls", "off", *args, bind=SERVER_ADDRESS, port=port, env=env,
                        wrap=in_ns(INSIDE))
        self.addCleanup(server.close)
        return server

    def public_port(self, server, passive="50000 to 50019"):
        """The control port's external port, once the passive ports are mapped too."""
        line = server.wait_for_line(r"reach this server at ftp://", timeout=MAPPING_TIMEOUT)
        host, port = re.search(r"ftp://([\d.]+):(\d+)/", line).groups()
        self.assertEqual(host, ROUTER_OUTSIDE)
        server.wait_for_line(f"passive ports from {passive} mapped", timeout=MAPPING_TIMEOUT)
        return int(port)

    def public_http_port(self, server):
        """The HTTP port's external port."""
        local = re.search(r"Uploads over HTTP - port (\d+)",
                          server.wait_for_line(r"Uploads over HTTP - port")).group(1)
        line = server.wait_for_line(rf"HTTP port {local} mapped to ", timeout=MAPPING_TIMEOUT)
        host, port = re.search(r"mapped to ([\d.]+):(\d+)", line).groups()
        self.assertEqual(host, ROUTER_OUTSIDE)
        return int(port)

    def upload(self, namespace, host, port, name, client):
        """Uploads PAYLOAD as name with curl or lftp in passive mode, or with curl's HTTP PUT
        (client "http"); returns the client's output."""
        local = os.path.join(self.scratch(), "payload")
        with open(local, "wb") as out:
            out.write(PAYLOAD)
        if client == "http":
            args = ["curl", "-sS", "-f", "--max-time", "20", "-T", local,
                    f"http://{host}:{port}/{name}"]
        elif client == "curl":
            args = ["curl", "-sS", "-v", "--max-time", "20", "-u", "bob:secret", "-T", local,
                    f"ftp://{host}:{port}/{name}"]
        else:
            args = ["lftp", "-c", "set cmd:fail-exit yes; set net:max-retries 1; "
                    "set net:timeout 10; set ftp:ssl-allow no; set ftp:passive-mode on; "
                    f"open -u bob,secret ftp://{host}:{port}; put {local} -o {name}"]
        return run_client(in_ns(namespace, *args), timeout=60)

    def scratch(self):
        if not hasattr(self, "_scratch"):
            folder = tempfile.TemporaryDirectory(prefix="kes-netlab-")
            self.addCleanup(folder.cleanup)
            self._scratch = folder.name
        return self._scratch

    def assert_stored(self, server, name):
        with open(os.path.join(server.root, name), "rb") as stored:
            self.assertEqual(stored.read(), PAYLOAD, name)

    def test_outside_clients_upload_through_mapped_ports_and_find_them_closed_after(self):
        # The default range once; the router takes a while over each of its 20 ports.
        for router_args, protocol, ports in ((("--no-natpmp",), "UPnP IGD", ()),
                                             (("--no-upnp", "--no-pcp"), "NAT-PMP", FEW_PORTS),
                                             (("--no-upnp", "--pcp-only"), "PCP", FEW_PORTS)):
            with self.subTest(protocol=protocol):
                self.start_router(*router_args)
                server = self.start_server("--map-ports", "--http", "0", *ports)
                port = self.public_port(server, FEW_PORTS_TEXT if ports else "50000 to 50019")
                server.wait_for_line(f"found by {re.escape(protocol)}")
                server.wait_for_line(f"external address {ROUTER_OUTSIDE}")
                http = self.public_http_port(server)
                self.assertIn(f"dport {port} dnat ip to {SERVER_ADDRESS}:{server.port}", mappings())
                # The control port, the passive ports and the HTTP port, nothing more.
                self.assertEqual(len(mappings()), 6 if ports else 22, mappings())
                for client in ("curl", "lftp"):
                    done = self.upload(OUTSIDE, ROUTER_OUTSIDE, port, f"{client}.bin", client)
                    self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
                    self.assert_stored(server, f"{client}.bin")
                done = self.upload(OUTSIDE, ROUTER_OUTSIDE, http, "browser.bin", "http")
                self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
                self.assert_stored(server, "browser.bin")
                # curl used EPSV above; PASV names the router to a client from outside and this
                # machine's own address to a client on its network.
                outside = run_client(in_ns(OUTSIDE, "curl", "-sS", "-v", "--disable-epsv",
                                           "--max-time", "20", f"ftp://{ROUTER_OUTSIDE}:{port}/"))
                self.assertIn(b"227 Entering Passive Mode (20,77,0,1,", outside.stderr)
                local = run_client(in_ns(GATEWAY, "curl", "-sS", "-v", "--disable-epsv",
                                         "--max-time", "20",
                                         f"ftp://{SERVER_ADDRESS}:{server.port}/"))
                self.assertIn(b"227 Entering Passive Mode (192,168,77,2,", local.stderr)

                self.assertEqual(server.stop(), 0)
                self.assertEqual(mappings(), [])
                self.assertTrue(any("mappings removed from the router" in line
                                    for line in server.lines), server.lines)
                for client, mapped in (("curl", port), ("http", http)):
                    refused = self.upload(OUTSIDE, ROUTER_OUTSIDE, mapped, "late.bin", client)
                    self.assertNotEqual(refused.returncode, 0)
                self.assertFalse(os.path.exists(os.path.join(server.root, "late.bin")))

    def test_without_a_gateway_the_operator_is_told_and_the_local_network_is_served(self):
        self.start_router("--no-gateway")
        server = self.start_server("--map-ports")
        server.wait_for_line(r"no router answered UPnP IGD, PCP or NAT-PMP .* forward the ports by "
                             r"hand .* the local network is still served", timeout=MAPPING_TIMEOUT)
        done = self.upload(GATEWAY, SERVER_ADDRESS, server.port, "local.bin", "curl")
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        self.assert_stored(server, "local.bin")

    def test_a_short_lease_is_renewed_before_it_ends(self):
        self.start_router("--no-natpmp")
        # miniupnpd gives NAT-PMP no less than 10 seconds; this lease is short for either.
        lease = 10
        started = time.monotonic()
        server = self.start_server("--map-ports", *FEW_PORTS,
                                   env={"KESTRUNE_MAP_LEASE": str(lease)})
        port = self.public_port(server, FEW_PORTS_TEXT)
        server.wait_for_line(r"\d+ mappings renewed for 10 s", timeout=lease)
        self.assertLess(time.monotonic() - started, lease)
        # Past the first lease, the mapping is still there and still carries an upload.
        time.sleep(max(0.0, started + lease + 2 - time.monotonic()))
        self.assertIn(f"dport {port} dnat ip to {SERVER_ADDRESS}:{server.port}", mappings())
        self.assertEqual(len(mappings()), 5, mappings())
        done = self.upload(OUTSIDE, ROUTER_OUTSIDE, port, "renewed.bin", "curl")
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        self.assert_stored(server, "renewed.bin")

    def test_a_port_another_program_holds_is_left_to_it(self):
        for router_args, protocol in ((("--no-natpmp",), "UPnP IGD"),
                                      (("--no-upnp", "--no-pcp"), "NAT-PMP")):
            with self.subTest(protocol=protocol):
                self.start_router(*router_args)
                held = hold_external_port(2121, 9999, upnp=protocol == "UPnP IGD")
                self.assertEqual(held.returncode, 0, held.stderr)
                server = self.start_server("--map-ports", *FEW_PORTS, port=2121)
                port = self.public_port(server, FEW_PORTS_TEXT)
                self.assertNotEqual(port, 2121)
                done = self.upload(OUTSIDE, ROUTER_OUTSIDE, port, "moved.bin", "curl")
                self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
                self.assert_stored(server, "moved.bin")
                self.assertEqual(server.stop(), 0)
                self.assertEqual(mappings(), [f"dport 2121 dnat ip to {SERVER_ADDRESS}:9999"])


def hold_external_port(external, internal, upnp):
    """Maps the router's external port to another port of the inside machine, as another program
    would, by UPnP or NAT-PMP."""
    return subprocess.run(in_ns(INSIDE, "/usr/bin/python3", "-c", HOLDER, str(external),
                                str(internal), "upnp" if upnp else "natpmp"),
                          capture_output=True, text=True, timeout=30)


# Another program's mapping, made with the standard library alone.
HOLDER = r"""
import re, socket, struct, sys, urllib.request
external, internal, protocol = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
if protocol == "natpmp":
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(3)
    s.sendto(struct.pack("!BBHHHI", 0, 2, 0, internal, external, 120), ("192.168.77.1", 5351))
    answer = s.recv(16)
    assert struct.unpack("!H", answer[2:4])[0] == 0, answer
    assert struct.unpack("!H", answer[10:12])[0] == external, answer
    sys.exit(0)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(3)
s.sendto(b"M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
         b"ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n",
         ("239.255.255.250", 1900))
location = re.search(rb"(?i)location:\s*(\S+)", s.recv(4096)).group(1).decode()
description = urllib.request.urlopen(location, timeout=5).read().decode()
service = re.search(r"<serviceType>(urn:schemas-upnp-org:service:WANIPConnection:\d)</serviceType>"
                    r".*?<controlURL>([^<]+)</controlURL>",
                    description)
kind, control = service.group(1), service.group(2)
base = re.match(r"(http://[^/]+)", location).group(1)
body = (f'<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
        f's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
        f'<u:AddPortMapping xmlns:u="{kind}"><NewRemoteHost></NewRemoteHost>'
        f'<NewExternalPort>{external}</NewExternalPort><NewProtocol>TCP</NewProtocol>'
        f'<NewInternalPort>{internal}</NewInternalPort><NewInternalClient>192.168.77.2'
        f'</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>other'
        f'</NewPortMappingDescription><NewLeaseDuration>120</NewLeaseDuration>'
        f'</u:AddPortMapping></s:Body></s:Envelope>')
request = urllib.request.Request(base + control, data=body.encode(), headers={
    "Content-Type": 'text/xml; charset="utf-8"', "SOAPAction": f'"{kind}#AddPortMapping"'})
urllib.request.urlopen(request, timeout=5).read()
"""

if __name__ == "__main__":
    unittest.main()
