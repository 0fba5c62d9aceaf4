"""The remote server against clients we did not write: Python's websockets for "/ws" and
http.client for the page files and the refused handshakes.

    clients.py <remote_test_server> <suite>

FreePort runs on any free port; Port8455 needs the program's own port to itself.
"""
import asyncio
import http.client
import json
import os
import re
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

import websockets
from websockets.exceptions import ConnectionClosed, InvalidStatusCode

SERVER = None  # the program, from the command line

HTML = "text/html; charset=utf-8"
JS = "text/javascript; charset=utf-8"
OCTET = "application/octet-stream"
PLAIN = "text/plain; charset=utf-8"
INDEX = b"<!doctype html><title>QOR</title>index"
NOT_FOUND = (
    '<!doctype html><meta name=viewport content="width=device-width"><title>QOR</title>'
    '<p style="font:16px system-ui;padding:16px">Seite nicht gefunden. Adresse bitte so '
    "eingeben: <code>http://&lt;Mac&gt;:8455/?key=&lt;Code&gt;</code></p>"
).encode()
INVALID = '{"error":"Ungültige Anfrage","id":null}'
UPGRADE = {
    "Connection": "keep-alive, Upgrade",
    "Upgrade": "websocket",
    "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
    "Sec-WebSocket-Version": "13",
}
MIB = 1024 * 1024
LIMIT = 20  # seconds: a safety net against a hung test, not a timing assertion


class Server:
    """The test server program with a HOME of its own, driven over its standard input."""

    def __init__(self, port=0, key_file_text=None):
        self.home = tempfile.mkdtemp(prefix="qor-remote-")
        self.key_file = os.path.join(self.home, ".local", "share", "local.qor", "remote-key.txt")
        if key_file_text is not None:
            os.makedirs(os.path.dirname(self.key_file))
            with open(self.key_file, "w", encoding="utf-8") as out:
                out.write(key_file_text)
        env = dict(os.environ, HOME=self.home)
        env.pop("XDG_DATA_HOME", None)
        env.pop("XDG_CONFIG_HOME", None)
        self.errors = open(os.path.join(self.home, "stderr.txt"), "w+", encoding="utf-8")
        args = [SERVER] + ([] if port is None else [str(port)])
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.errors, env=env, text=True)

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        reply = self.process.stdout.readline()
        if not reply:
            raise AssertionError("the server ended:\n" + self.log())
        return json.loads(reply)

    async def call(self, line):
        return await asyncio.to_thread(self.command, line)

    def start(self):
        reply = self.command("start")
        if "ok" not in reply:
            raise AssertionError(f"start failed: {reply}")
        return reply["ok"]

    def port(self):
        return self.command("port")["ok"]

    def log(self):
        self.errors.flush()
        with open(self.errors.name, encoding="utf-8", errors="replace") as text:
            return text.read()

    def remote_lines(self, prefix="[remote]"):
        return [line for line in self.log().splitlines() if line.startswith(prefix)]

    def close(self):
        """Ends the program; answers its exit status and what it wrote to standard error."""
        try:
            self.process.communicate("quit\n", timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
        log = self.log()
        self.errors.close()
        shutil.rmtree(self.home, ignore_errors=True)
        return self.process.returncode, log


def connect(url):
    return websockets.connect(url, max_size=None, ping_interval=None, open_timeout=LIMIT,
                              close_timeout=LIMIT)


async def recv(ws):
    return await asyncio.wait_for(ws.recv(), LIMIT)


def resident_bytes(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


class RawTablet:
    """An admitted WebSocket on a plain socket, for frames no client library sends."""

    def __init__(self, port, key):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
        target = "/ws?key=" + urllib.parse.quote(key)
        head = f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n" + "".join(
            f"{name}: {value}\r\n" for name, value in UPGRADE.items()) + "\r\n"
        self.sock.sendall(head.encode())
        self.received = b""
        while b"\r\n\r\n" not in self.received:
            self.received += self.recv()
        status, _, self.received = self.received.partition(b"\r\n\r\n")
        if not status.startswith(b"HTTP/1.1 101"):
            raise AssertionError(status)

    def recv(self):
        data = self.sock.recv(65536)
        if not data:
            raise AssertionError("the server closed the connection")
        return data

    def announce(self, length, payload):
        """Sends a request, then the head of a text frame of `length` bytes and only the
        start of its payload."""
        mask = b"\x01\x02\x03\x04"
        masked = lambda data: bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        request = b'{"id":1,"cmd":"echo"}'
        frame = bytes([0x81, 0x80 | len(request)]) + mask + masked(request)
        head = bytes([0x81, 0x80 | 127]) + struct.pack("!Q", length) + mask
        self.sock.sendall(frame + head + masked(payload))

    def send_message(self, frames, opcode=0x2):
        """One message in frames of these lengths (zero bytes) or texts, masked with a zero
        key; a send the server cut short is left at that."""
        try:
            for i, frame in enumerate(frames):
                data = frame if isinstance(frame, bytes) else None
                length = len(data) if data is not None else frame
                first = (0x80 if i == len(frames) - 1 else 0) | (opcode if i == 0 else 0)
                if length < 126:
                    head = bytes([first, 0x80 | length])
                else:
                    head = bytes([first, 0x80 | 127]) + struct.pack("!Q", length)
                self.sock.sendall(head + b"\0\0\0\0")
                if data is not None:
                    self.sock.sendall(data)
                    continue
                for start in range(0, length, MIB):
                    self.sock.sendall(bytes(min(MIB, length - start)))
        except OSError:
            pass

    def next_frame(self):
        """The next frame from the server: (opcode, payload)."""
        def need(n):
            while len(self.received) < n:
                self.received += self.recv()
        need(2)
        length, at = self.received[1] & 0x7F, 2
        if length == 126:
            need(4)
            length, at = struct.unpack("!H", self.received[2:4])[0], 4
        elif length == 127:
            need(10)
            length, at = struct.unpack("!Q", self.received[2:10])[0], 10
        need(at + length)
        frame = (self.received[0] & 0x0F, self.received[at:at + length])
        self.received = self.received[at + length:]
        return frame

    def first_reply(self):
        """The payload of the first (small, unmasked) frame from the server."""
        while len(self.received) < 2 or len(self.received) < 2 + self.received[1]:
            self.received += self.recv()
        return self.received[2:2 + self.received[1]]

    def close(self):
        self.sock.close()


def http_request(port, method, path, headers=None, connection=None):
    """One request; answers (status, headers as a dict with lower-case names, body)."""
    conn = connection or http.client.HTTPConnection("127.0.0.1", port, timeout=LIMIT)
    conn.request(method, path, headers=headers or {})
    response = conn.getresponse()
    body = response.read()
    found = {name.lower(): value for name, value in response.getheaders()}
    if connection is None:
        conn.close()
    return response.status, found, body


class ServerTest(unittest.IsolatedAsyncioTestCase):
    port_number = 0
    key_file_text = "  Tablet 7ü\n"  # a user's own code, with white space around it

    def setUp(self):
        self.server = Server(self.port_number, self.key_file_text)
        self.info = self.server.start()
        self.key = self.info["key"]
        self.port = self.server.port()

    async def asyncSetUp(self):
        asyncio.get_running_loop().slow_callback_duration = LIMIT  # quiet for the big message

    def tearDown(self):
        status, log = self.server.close()
        self.assertEqual(status, 0, log)

    def ws_url(self, query="key=Tablet+7%C3%BC"):
        return f"ws://127.0.0.1:{self.port}/ws?{query}"


class FreePort(ServerTest):
    async def test_admission(self):
        self.assertEqual(self.key, "Tablet 7ü")
        for query in ("key=Tablet+7%C3%BC", "key=%54ablet%207%c3%bc", "x=1&key=Tablet+7%C3%BC"):
            async with connect(self.ws_url(query)) as ws:
                await ws.send('{"id":1,"cmd":"echo"}')
                self.assertEqual(await recv(ws), '{"id":1,"ok":null}', query)
        for query in ("key=wrong", "", "x=1", "key=", "key=TABLET+7%C3%9C"):
            with self.assertRaises(InvalidStatusCode, msg=query) as refused:
                async with connect(self.ws_url(query)):
                    pass
            self.assertEqual(refused.exception.status_code, 403, query)
        self.assertEqual(self.server.remote_lines("[remote] WebSocket"),
                         ["[remote] WebSocket, Code richtig"] * 3 +
                         ["[remote] WebSocket, Code falsch"] * 5)

    async def test_a_running_server_keeps_the_code_it_started_with(self):
        with open(self.server.key_file, "w", encoding="utf-8") as out:
            out.write("edited")
        info = self.server.command("info")["ok"]
        self.assertEqual((info["key"], info["running"]), ("edited", True))
        async with connect(self.ws_url()) as ws:
            await ws.send('{"id":1,"cmd":"echo"}')
            self.assertEqual(await recv(ws), '{"id":1,"ok":null}')
        with self.assertRaises(InvalidStatusCode):
            async with connect(self.ws_url("key=edited")):
                pass

    async def test_refused_handshakes_have_their_status_and_text(self):
        k = "key=Tablet+7%C3%BC"
        without = lambda name: {h: v for h, v in UPGRADE.items() if h != name}
        cases = [
            # name, method, target, headers, status, body, judged code
            ("no query", "GET", "/ws", UPGRADE, 403, "Falscher Zugangscode", False),
            ("another pair only", "GET", "/ws?x=1", UPGRADE, 403, "Falscher Zugangscode", False),
            ("empty key", "GET", "/ws?key=", UPGRADE, 403, "Falscher Zugangscode", False),
            ("wrong case", "GET", "/ws?key=tablet+7%C3%BC", UPGRADE, 403, "Falscher Zugangscode",
             False),
            ("two key pairs", "GET", f"/ws?{k}&{k}", UPGRADE, 400,
             "Failed to deserialize query string: duplicate field `key`", None),
            ("a browser's plain GET", "GET", f"/ws?{k}", {}, 400,
             "Connection header did not include 'upgrade'", None),
            ("no Upgrade header", "GET", f"/ws?{k}", without("Upgrade"), 400,
             "`Upgrade` header did not include 'websocket'", None),
            ("no key header", "GET", f"/ws?{k}", without("Sec-WebSocket-Key"), 400,
             "`Sec-WebSocket-Key` header missing", None),
            ("version 8", "GET", f"/ws?{k}", dict(UPGRADE, **{"Sec-WebSocket-Version": "8"}), 400,
             "`Sec-WebSocket-Version` header did not include '13'", None),
            ("HEAD", "HEAD", f"/ws?{k}", UPGRADE, 405, "", None),
        ]
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=LIMIT)
        for name, method, target, headers, status, body, _ in cases:
            got_status, got_headers, got_body = http_request(self.port, method, target, headers, conn)
            self.assertEqual(got_status, status, name)
            self.assertEqual(got_body.decode(), body, name)
            self.assertEqual(got_headers.get("content-type"), PLAIN, name)
        # The connection stayed usable through every refusal.
        self.assertEqual(http_request(self.port, "GET", "/", None, conn)[2], INDEX)
        conn.close()
        status, headers, _ = http_request(self.port, "POST", f"/ws?{k}", UPGRADE)
        self.assertEqual((status, headers.get("allow")), (405, "GET, HEAD"))
        judged = [case[6] for case in cases if case[6] is not None]
        self.assertEqual(self.server.remote_lines("[remote] WebSocket"),
                         ["[remote] WebSocket, Code falsch"] * len(judged))

    async def test_wrong_codes_from_one_address_hold_only_its_answers(self):
        guesser = http.client.HTTPConnection("127.0.0.1", self.port, timeout=LIMIT,
                                             source_address=("127.0.0.2", 0))
        guess = lambda: http_request(self.port, "GET", "/ws?key=wrong", UPGRADE, guesser)
        # Ten wrong codes, then two answered after 0.25 s and 0.5 s, then one held for 1 s.
        for i in range(12):
            status, _, body = guess()
            self.assertEqual((status, body), (403, b"Falscher Zugangscode"), i)
        held = asyncio.create_task(asyncio.to_thread(guess))
        await asyncio.sleep(0)
        async with connect(self.ws_url()) as ws:  # from 127.0.0.1, never held
            await ws.send('{"id":1,"cmd":"echo"}')
            self.assertEqual(await recv(ws), '{"id":1,"ok":null}')
            self.assertFalse(held.done(), "the guesser's try was not held")
        status, _, body = await asyncio.wait_for(held, LIMIT)
        self.assertEqual((status, body), (403, b"Falscher Zugangscode"))
        guesser.close()

        # At most five "falsch" lines a second; the others are counted once the second is over.
        def counted():
            lines = self.server.remote_lines("[remote] WebSocket, Code falsch")
            left_out = [int(m.group(1)) for m in
                        (re.fullmatch(r".*: (\d+) weitere ausgelassen", line) for line in lines) if m]
            return len(lines) - len(left_out), sum(left_out)
        for _ in range(LIMIT * 20):
            if sum(counted()) == 13:
                break
            await asyncio.sleep(0.05)
        written, left_out = counted()
        self.assertEqual((written + left_out, written < 13), (13, True), self.server.log())
        self.assertEqual(self.server.remote_lines("[remote] WebSocket, Code richtig"),
                         ["[remote] WebSocket, Code richtig"])

    async def test_requests_get_their_exact_replies(self):
        nested = lambda depth: "[" * depth + "]" * depth
        cases = [
            ("no args", '{"id":1,"cmd":"echo"}', '{"id":1,"ok":null}'),
            ("other members ignored", '{"id":2,"cmd":"x","args":{},"extra":true}',
             '{"error":"Unbekannter Befehl: x","id":2}'),
            ("array form", '[3,"echo"]', '{"id":3,"ok":null}'),
            ("array form with args", '[4,"echo",{"b":1,"a":[true]}]',
             '{"id":4,"ok":{"a":[true],"b":1}}'),
            ("highest id", '{"id":18446744073709551615,"cmd":"echo"}',
             '{"id":18446744073709551615,"ok":null}'),
            ("id zero and white space", ' \t\n{"id":0,"cmd":"echo"}\r\n ', '{"id":0,"ok":null}'),
            ("sorted members, UTF-8 unchanged", '{"cmd":"echo","id":5,"args":{"z":"Ä","a":"\\u00e9"}}',
             '{"id":5,"ok":{"a":"é","z":"Ä"}}'),
            ("command error", '{"id":6,"cmd":"fail","args":{"text":"Nicht verbunden"}}',
             '{"error":"Nicht verbunden","id":6}'),
            ("window-only command", '{"id":7,"cmd":"remote_start"}',
             '{"error":"Unbekannter Befehl: remote_start","id":7}'),
            ("invalid UTF-8 in a result", '{"id":8,"cmd":"bad_utf8"}',
             '{"id":8,"ok":{"name":"Lautsprecher \ufffd\ufffd"}}'),
            ("nesting of 127 levels", '{"id":9,"cmd":"echo","args":' + nested(126) + "}",
             '{"id":9,"ok":' + nested(126) + "}"),
            ("a command that throws", '{"id":10,"cmd":"throw","args":{"text":"boom"}}',
             re.compile(r'\{"error":"task \d+ panicked with message \\"boom\\"","id":10\}')),
            ("a throw without message", '{"id":11,"cmd":"throw_other"}',
             re.compile(r'\{"error":"task \d+ panicked","id":11\}')),
        ]
        async with connect(self.ws_url()) as ws:
            for name, text, expected in cases:
                await ws.send(text)
                reply = await recv(ws)
                if isinstance(expected, str):
                    self.assertEqual(reply, expected, name)
                else:
                    self.assertRegex(reply, expected, name)

    async def test_bad_requests_are_answered_and_the_session_goes_on(self):
        cases = [
            ("not JSON", "hello"),
            ("empty text", ""),
            ("a character after the request", '{"id":1,"cmd":"echo"} x'),
            ("two requests in one text", '{"id":1,"cmd":"echo"}{"id":2,"cmd":"echo"}'),
            ("nesting of 128 levels", '{"id":1,"cmd":"echo","args":' + "[" * 127 + "]" * 127 + "}"),
            ("deep nesting, unclosed", "[" * 100000),
            ("negative id", '{"id":-1,"cmd":"echo"}'),
            ("id minus zero", '{"id":-0,"cmd":"echo"}'),
            ("fractional id", '{"id":1.5,"cmd":"echo"}'),
            ("id 1.0", '{"id":1.0,"cmd":"echo"}'),
            ("id with exponent", '{"id":1e2,"cmd":"echo"}'),
            ("id as text", '{"id":"1","cmd":"echo"}'),
            ("id null", '{"id":null,"cmd":"echo"}'),
            ("id beyond 64 bits", '{"id":18446744073709551616,"cmd":"echo"}'),
            ("cmd not text", '{"id":1,"cmd":5}'),
            ("no id", '{"cmd":"echo"}'),
            ("no cmd", '{"id":1}'),
            ("id twice", '{"id":1,"id":2,"cmd":"echo"}'),
            ("a key twice inside args", '{"id":1,"cmd":"echo","args":{"a":1,"a":2}}'),
            ("array of one", "[1]"),
            ("array of four", '[1,"echo",null,4]'),
            ("a bare number", "7"),
            ("a megabyte of text", "x" * (1 << 20)),
        ]
        async with connect(self.ws_url()) as ws:
            for name, text in cases:
                await ws.send(text)
                self.assertEqual(await recv(ws), INVALID, name)
            await ws.send(b'{"id":1,"cmd":"echo"}')  # binary: no reply
            await ws.send('{"id":2,"cmd":"echo"}')
            self.assertEqual(await recv(ws), '{"id":2,"ok":null}')

    async def test_frames_and_messages_over_their_limits_end_only_that_session(self):
        binary, text = 0x2, 0x1
        cases = [
            # name, kind, the frames of one message (zero bytes), accepted
            ("one frame of 16 MiB", binary, [16 * MIB], True),
            ("64 MiB in frames of 16 MiB", binary, [16 * MIB] * 4, True),
            ("a frame of 16 MiB and a byte", binary, [16 * MIB + 1], False),
            ("a frame of 20 MiB", binary, [20 * MIB], False),
            ("a text frame of 20 MiB", text, [20 * MIB], False),
            ("a message of 64 MiB and a byte", binary, [16 * MIB] * 4 + [1], False),
            ("a single frame of 64 MiB and a byte", binary, [64 * MIB + 1], False),
        ]
        for name, kind, frames, accepted in cases:
            tablet = RawTablet(self.port, self.key)
            try:
                tablet.send_message(frames, kind)
                if accepted:  # the session goes on
                    tablet.send_message([b'{"id":1,"cmd":"echo"}'], text)
                    self.assertEqual(tablet.next_frame(), (text, b'{"id":1,"ok":null}'), name)
                else:
                    opcode, payload = tablet.next_frame()
                    self.assertEqual((opcode, payload[:2]), (0x8, struct.pack("!H", 1009)), name)
            finally:
                tablet.close()
        async with connect(self.ws_url()) as ws:
            await ws.send('{"id":1,"cmd":"echo"}')
            self.assertEqual(await recv(ws), '{"id":1,"ok":null}')

    async def test_stalled_frames_take_no_memory_for_what_they_announce(self):
        stalled = [RawTablet(self.port, self.key) for _ in range(40)]
        try:
            before = resident_bytes(self.server.process.pid)
            for tablet in stalled:
                tablet.announce(16 * MIB, b"x" * 100)
            # Each session has read its announcement: every stalled tablet's earlier request
            # was answered, and a round trip on another session came after.
            for tablet in stalled:
                self.assertEqual(tablet.first_reply(), b'{"id":1,"ok":null}')
            async with connect(self.ws_url()) as ws:
                await ws.send('{"id":1,"cmd":"echo"}')
                self.assertEqual(await recv(ws), '{"id":1,"ok":null}')
            grown = resident_bytes(self.server.process.pid) - before
            self.assertLess(grown, 32 * MIB, "40 announcements of 16 MiB took that much")
        finally:
            for tablet in stalled:
                tablet.close()

    async def test_one_request_at_a_time_in_order(self):
        async with connect(self.ws_url()) as ws:
            await ws.send('{"id":1,"cmd":"sleep","args":{"ms":300}}')
            await ws.send('{"id":2,"cmd":"echo","args":2}')
            self.assertEqual(await recv(ws), '{"id":1,"ok":"slept"}')
            self.assertEqual(await recv(ws), '{"id":2,"ok":2}')

    async def test_a_long_request_leaves_the_tablet_live(self):
        longs = ["backup_amp", "prepare_clone", "restore_clone", "set_output_fir", "discover"]
        async with connect(self.ws_url()) as ws:
            for i, cmd in enumerate(longs, 1):
                await ws.send(json.dumps({"id": i, "cmd": cmd}))
            await self.wait_held(len(longs))  # they all run at once
            await self.server.call("emit amp:backup 1")
            self.assertEqual(await recv(ws), '{"event":"amp:backup","payload":{"n":0}}')
            # Later requests are read and answered, the others still one after another.
            await ws.send('{"id":6,"cmd":"sleep","args":{"ms":200}}')
            await ws.send('{"id":7,"cmd":"echo","args":7}')
            self.assertEqual(await recv(ws), '{"id":6,"ok":"slept"}')
            self.assertEqual(await recv(ws), '{"id":7,"ok":7}')
            await self.server.call("release")
            replies = {await recv(ws) for _ in longs}
            self.assertEqual(replies, {json.dumps({"id": i, "ok": cmd}, separators=(",", ":"))
                                       for i, cmd in enumerate(longs, 1)})

    async def test_a_short_request_holds_the_events_of_a_running_backup_until_its_reply(self):
        backup = lambda n: '{"event":"amp:backup","payload":{"n":%d}}' % n
        async with connect(self.ws_url()) as ws:
            await ws.send('{"id":1,"cmd":"backup_amp"}')
            await self.wait_held(1)
            await self.server.call("emit amp:backup 1")
            self.assertEqual(await recv(ws), backup(0), "the backup's progress while it runs")
            await ws.send('{"id":2,"cmd":"hold"}')
            await self.wait_held(2)
            await self.server.call("emit amp:backup 2")
            await self.server.call("release short")
            self.assertEqual([await recv(ws) for _ in range(3)],
                             ['{"id":2,"ok":"released"}', backup(0), backup(1)])
            await self.server.call("release")
            self.assertEqual(await recv(ws), '{"id":1,"ok":"backup_amp"}')

    async def test_a_tablet_that_does_not_read_stops_its_own_requests(self):
        count, size = 300, 64 * 1024
        # The tablet's socket and client hold little, so what runs ahead waits in the server.
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=LIMIT)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        async with websockets.connect(self.ws_url(), sock=sock, max_size=None, max_queue=1,
                                      read_limit=65536, ping_interval=None, open_timeout=LIMIT,
                                      close_timeout=LIMIT) as slow, \
                connect(self.ws_url()) as other:
            for i in range(count):
                await slow.send(json.dumps({"id": i, "cmd": "big", "args": size}))
            # More requests ran than may wait for their replies; the other tablet is answered.
            for _ in range(LIMIT * 100):
                if (await self.server.call("lead"))["ok"] > 24:
                    break
                await asyncio.sleep(0.01)
            await other.send('{"id":1,"cmd":"echo"}')
            self.assertEqual(await recv(other), '{"id":1,"ok":null}')
            # Read slowly, the tablet gets every reply in order, and its requests never ran
            # further ahead of what it read than the pending ones and what the sockets hold.
            for i in range(count):
                await self.server.call(f"read {i}")
                reply = json.loads(await recv(slow))
                self.assertEqual((reply["id"], len(reply["ok"])), (i, size))
                await asyncio.sleep(0.02)
        lead = (await self.server.call("lead"))["ok"]
        self.assertLess(lead, 100, "requests ran this far ahead of the replies the tablet read")

    async def test_large_messages_take_turns_while_the_others_go_on(self):
        big = "x" * (2 * 1024 * 1024)
        async with connect(self.ws_url()) as a, connect(self.ws_url()) as b, \
                connect(self.ws_url()) as c:
            await a.send(json.dumps({"id": 1, "cmd": "hold", "args": big}))
            await self.wait_held(1)
            # Waits for a's turn to end before it is parsed, on a pool thread.
            await b.send(json.dumps({"id": 2, "cmd": "held", "args": big}))
            await c.send('{"id":3,"cmd":"echo","args":3}')
            self.assertEqual(await recv(c), '{"id":3,"ok":3}')
            await self.server.call("release")
            self.assertEqual(await recv(a), '{"id":1,"ok":"released"}')
            self.assertEqual(await recv(b), '{"id":2,"ok":0}')  # run after a had answered

    async def wait_held(self, count):
        for _ in range(2000):
            if (await self.server.call("held"))["ok"] == count:
                return
            await asyncio.sleep(0.01)
        self.fail(f"{count} held requests never came")

    async def test_ping_and_close_from_the_tablet(self):
        async with connect(self.ws_url()) as ws:
            pong = await ws.ping(b"qor")
            await asyncio.wait_for(pong, LIMIT)
            await ws.close()
            self.assertEqual(ws.close_code, 1000)

    async def test_events_reach_every_tablet(self):
        async with connect(self.ws_url()) as a, connect(self.ws_url()) as b:
            await self.server.call("emit amp:state 2")
            await self.server.call("emit amp:other 1")  # not one of the forwarded events
            await self.server.call("emit amp:level 1")
            for ws in (a, b):
                self.assertEqual(await recv(ws), '{"event":"amp:state","payload":{"n":0}}')
                self.assertEqual(await recv(ws), '{"event":"amp:state","payload":{"n":1}}')
                self.assertEqual(await recv(ws), '{"event":"amp:level","payload":{"n":0}}')
            # Events a request causes reach its own tablet after its reply; two requests back
            # to back are answered in order, each one's events after its own reply.
            await a.send('{"id":1,"cmd":"emit","args":{"name":"amp:mutes","count":2}}')
            await a.send('{"id":2,"cmd":"emit","args":{"name":"amp:eqbypass","count":1}}')
            mutes = ['{"event":"amp:mutes","payload":{"n":%d}}' % n for n in range(2)]
            bypass = '{"event":"amp:eqbypass","payload":{"n":0}}'
            self.assertEqual([await recv(a) for _ in range(5)],
                             ['{"id":1,"ok":null}', *mutes, '{"id":2,"ok":null}', bypass])
            self.assertEqual([await recv(b) for _ in range(3)], [*mutes, bypass])
            # A new tablet sees only what comes after it.
            async with connect(self.ws_url()) as c:
                await self.server.call("emit amp:fir 1")
                self.assertEqual(await recv(c), '{"event":"amp:fir","payload":{"n":0}}')

    async def test_a_tablet_that_falls_behind_gets_the_newest_256(self):
        async with connect(self.ws_url()) as ws:
            # 64 MiB of events while the tablet reads nothing: far more than the connection
            # holds, so the session has to wait and its place in the ring falls behind.
            await self.server.call("emit amp:status 1000 65536")
            seen = []
            while not seen or seen[-1] != 999:
                seen.append(json.loads(await recv(ws))["payload"]["n"])
            self.assertEqual(seen[-256:], list(range(1000 - 256, 1000)))
            self.assertEqual(seen, sorted(set(seen)))
            self.assertLess(len(seen), 1000)
            await ws.send('{"id":2,"cmd":"echo"}')
            self.assertEqual(await recv(ws), '{"id":2,"ok":null}')

    async def test_stop_closes_every_connection(self):
        page = http.client.HTTPConnection("127.0.0.1", self.port, timeout=LIMIT)
        self.assertEqual(http_request(self.port, "GET", "/", None, page)[0], 200)
        async with connect(self.ws_url()) as busy, connect(self.ws_url()) as idle:
            await busy.send('{"id":1,"cmd":"hold"}')
            await busy.send('{"id":2,"cmd":"backup_amp"}')
            await self.wait_held(2)
            await busy.send('{"id":3,"cmd":"echo"}')  # waits behind the first, never runs
            stopped = await self.server.call("stop")
            self.assertFalse(stopped["ok"]["running"])
            with self.assertRaises(ConnectionClosed) as closed:
                await recv(idle)
            self.assertEqual(closed.exception.rcvd.code, 1005)  # a Close without status
            # The requests that run send their replies first.
            await self.server.call("release")
            self.assertEqual({await recv(busy), await recv(busy)},
                             {'{"id":1,"ok":"released"}', '{"id":2,"ok":"backup_amp"}'})
            with self.assertRaises(ConnectionClosed) as closed:
                await recv(busy)
            self.assertEqual(closed.exception.rcvd.code, 1005)
        with self.assertRaises(OSError):
            http_request(self.port, "GET", "/", None, page)
        page.close()
        with self.assertRaises(OSError):
            async with connect(self.ws_url()):
                pass
        self.assertFalse(self.server.command("info")["ok"]["running"])
        self.assertFalse(self.server.command("stop")["ok"]["running"])
        # Started again, the same code admits again.
        self.assertTrue(self.server.start()["running"])
        self.port = self.server.port()
        async with connect(self.ws_url()) as ws:
            await ws.send('{"id":1,"cmd":"echo"}')
            self.assertEqual(await recv(ws), '{"id":1,"ok":null}')

    async def test_page_files(self):
        agent = {"User-Agent": "qor-test/1.0"}
        cases = [
            # name, method, target, status, content type, body (None: empty), location
            ("start page", "GET", "/", 200, HTML, INDEX, None),
            ("double slash", "GET", "//", 200, HTML, INDEX, None),
            ("start page with the key", "GET", "/?key=abc", 200, HTML, INDEX, None),
            ("script", "GET", "/app/transport.js", 200, JS, b"const transport = 1;\n", None),
            ("style sheet", "GET", "/style.css", 200, "text/css; charset=utf-8", b"body{margin:0}", None),
            ("svg", "GET", "/favicon.svg", 200, "image/svg+xml",
             b'<svg xmlns="http://www.w3.org/2000/svg"/>', None),
            ("png", "GET", "/apple-touch-icon.png", 200, "image/png", b"\x89PNG\r\n\x1a\n", None),
            ("missing script: the start page", "GET", "/missing.js", 200, JS, INDEX, None),
            ("favicon.ico", "GET", "/favicon.ico", 200, OCTET, INDEX, None),
            ("extension case", "GET", "/INDEX.HTML", 200, OCTET, INDEX, None),
            ("ws with a slash", "GET", "/ws/", 200, OCTET, INDEX, None),
            ("key= alone", "GET", "/key=", 200, OCTET, INDEX, None),
            ("dot dot", "GET", "/../index.html", 404, HTML, NOT_FOUND, None),
            ("dot dot inside", "GET", "/app/../main.js", 404, HTML, NOT_FOUND, None),
            ("two dots in a name", "GET", "/a..b.js", 404, HTML, NOT_FOUND, None),
            ("typed code", "GET", "/abc23?x=1", 303, None, None, "/?key=abc23"),
            ("typed code after key=", "GET", "/key=abc23", 303, None, None, "/?key=abc23"),
            ("HEAD of the start page", "HEAD", "/", 200, HTML, None, None),
        ]
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=LIMIT)
        for name, method, target, status, content_type, body, location in cases:
            got_status, headers, got_body = http_request(self.port, method, target, agent, conn)
            self.assertEqual(got_status, status, name)
            self.assertEqual(headers.get("content-type"), content_type, name)
            self.assertEqual(got_body, body or b"", name)
            self.assertEqual(headers.get("location"), location, name)
            self.assertEqual(headers.get("cache-control"), "no-cache" if status == 200 else None, name)
        self.assertEqual(len(NOT_FOUND), 233)
        status, headers, _ = http_request(self.port, "HEAD", "/", agent, conn)
        self.assertEqual(headers.get("content-length"), str(len(INDEX)))
        conn.close()
        http_request(self.port, "GET", "/style.css")  # no User-Agent
        http_request(self.port, "GET", "/style.css", {"User-Agent": "Tablet\xe9"})
        self.assertEqual(http_request(self.port, "POST", "/")[0], 405)

        logged = ["/" if case[6] else case[2].split("?")[0] for case in cases]
        self.assertEqual(self.server.remote_lines("[remote] GET"),
                         [f"[remote] GET {path} (qor-test/1.0)" for path in logged] +
                         ["[remote] GET / (qor-test/1.0)"] +
                         ["[remote] GET /style.css (-)"] * 2)


class Port8455(ServerTest):
    port_number = None  # the program's own default
    key_file_text = None

    async def test_the_program_port_and_a_made_code(self):
        self.assertEqual(self.port, 8455)
        self.assertRegex(self.key, r"^[abcdefghjkmnpqrstuvwxyz23456789]{8}$")
        self.assertEqual(stat.S_IMODE(os.stat(self.server.key_file).st_mode), 0o600)
        with open(self.server.key_file, encoding="utf-8") as text:
            self.assertEqual(text.read(), self.key)
        self.assertTrue(self.info["running"])
        for url in self.info["urls"]:
            self.assertRegex(url, r"^http://\d+\.\d+\.\d+\.\d+:8455/\?key=" + self.key + "$")
            self.assertNotRegex(url, r"^http://(127|169\.254)\.")
        async with connect(self.ws_url("key=" + self.key)) as ws:
            await ws.send('{"id":1,"cmd":"echo"}')
            self.assertEqual(await recv(ws), '{"id":1,"ok":null}')

    async def test_a_taken_port_leaves_the_second_server_stopped(self):
        second = Server(None)
        try:
            reply = second.command("start")
            self.assertEqual(reply, {"error": "Port 8455 ist nicht frei (Address already in use)"})
            self.assertFalse(second.command("info")["ok"]["running"])
            self.assertTrue(os.path.exists(second.key_file))
        finally:
            status, log = second.close()
            self.assertEqual(status, 0, log)

    async def test_restart_after_connections(self):
        for _ in range(2):
            async with connect(self.ws_url("key=" + self.key)) as ws:
                await ws.send('{"id":1,"cmd":"echo"}')
                self.assertEqual(await recv(ws), '{"id":1,"ok":null}')
                self.assertEqual(http_request(self.port, "GET", "/")[0], 200)
                self.assertFalse(self.server.command("stop")["ok"]["running"])
            self.assertTrue(self.server.start()["running"])


if __name__ == "__main__":
    SERVER = sys.argv[1]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(globals()[sys.argv[2]])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
