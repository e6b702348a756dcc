#!/usr/bin/env python3
"""qv3echo run as a program against dcmtk's storescp (started at a free
port on 127.0.0.1, stopped by its pid): the progress and elapsed lines, the
line break after fifteen echoes, and the refusals that end it with exit 1;
then against a scripted acceptor that answers the echo with a failure
status or never answers.

Environment: QV3ECHO (the program), TARN_INI (the built configuration).
"""
import os
import socket
import struct
import subprocess
import threading
import time
import unittest

QV3ECHO = os.environ.get("QV3ECHO", "qv3echo")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Storescp:
    """storescp on a free port, with the given extra options."""

    def __init__(self, *options):
        self.port = free_port()
        env = dict(os.environ, TCP_NODELAY="1")
        self.process = subprocess.Popen(["storescp", *options, str(self.port)], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("storescp did not start")

    def stop(self):
        self.process.kill()
        self.process.wait(timeout=10)


def read_pdu(conn):
    head = b""
    while len(head) < 6:
        chunk = conn.recv(6 - len(head))
        if not chunk:
            raise EOFError()
        head += chunk
    length = struct.unpack(">I", head[2:6])[0]
    body = b""
    while len(body) < length:
        chunk = conn.recv(length - len(body))
        if not chunk:
            raise EOFError()
        body += chunk
    return head[0], body


def first_context_id(request_body):
    at = 68  # version, reserved, the two titles and 32 reserved bytes
    while at + 4 <= len(request_body):
        kind, length = request_body[at], struct.unpack(">H", request_body[at + 2:at + 4])[0]
        if kind == 0x20:
            return request_body[at + 4]
        at += 4 + length
    raise ValueError("no presentation context")


def item(kind, content):
    return bytes([kind, 0]) + struct.pack(">H", len(content)) + content


def acceptance(context_id):
    fixed = struct.pack(">HH", 1, 0) + b"ANY-SCP".ljust(16) + b"QV3ECHO".ljust(16) + bytes(32)
    items = (item(0x10, b"1.2.840.10008.3.1.1.1") +
             item(0x21, bytes([context_id, 0, 0, 0]) + item(0x40, b"1.2.840.10008.1.2")) +
             item(0x50, item(0x51, struct.pack(">I", 16384))))
    body = fixed + items
    return bytes([2, 0]) + struct.pack(">I", len(body)) + body


def command_value(command, tag):
    at = 0
    while at + 8 <= len(command):
        group, element, length = struct.unpack("<HHI", command[at:at + 8])
        if (group << 16 | element) == tag:
            return command[at + 8:at + 8 + length]
        at += 8 + length
    return None


def echo_response(context_id, message_id, status):
    def element(tag, value):
        return struct.pack("<HHI", tag >> 16, tag & 0xFFFF, len(value)) + value
    elements = (element(0x00000002, b"1.2.840.10008.1.1\0") + element(0x00000100, struct.pack("<H", 0x8030)) +
                element(0x00000120, struct.pack("<H", message_id)) +
                element(0x00000800, struct.pack("<H", 0x0101)) +
                element(0x00000900, struct.pack("<H", status)))
    command = element(0x00000000, struct.pack("<I", len(elements))) + elements
    pdv = struct.pack(">I", len(command) + 2) + bytes([context_id, 3]) + command
    return bytes([4, 0]) + struct.pack(">I", len(pdv)) + pdv


class ScriptedAcceptor:
    """Accepts one association, reads the C-ECHO-RQ and answers it with
    `status`, or never answers (None); then waits, bounded, for the end."""

    def __init__(self, status):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(30)
        self.port = self.listener.getsockname()[1]
        self.status = status
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(30)
            try:
                kind, request = read_pdu(conn)
                context_id = first_context_id(request)
                conn.sendall(acceptance(context_id))
                kind, data = read_pdu(conn)
                command = data[6:]
                message_id = struct.unpack("<H", command_value(command, 0x00000110))[0]
                if self.status is not None:
                    conn.sendall(echo_response(context_id, message_id, self.status))
                while conn.recv(4096):
                    pass
            except (OSError, EOFError, ValueError):
                pass

    def stop(self):
        self.listener.close()
        self.thread.join(timeout=30)


def echo(port, *args):
    done = subprocess.run([QV3ECHO, *args, "-r", "127.0.0.1", "-p", str(port), "ANY-SCP"],
                          capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout


class EchoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scp = Storescp()

    @classmethod
    def tearDownClass(cls):
        cls.scp.stop()

    def test_three_echoes(self):
        status, out = echo(self.scp.port, "-c", "3")
        self.assertEqual(status, 0, out)
        self.assertIn("\t1R 2R 3R ", out)
        self.assertRegex(out, r"Elapsed time = \d+ seconds? - 3 messages, [0-9.]+ seconds per message")
        self.assertIn("Echo check successful", out)

    def test_line_breaks_after_fifteen(self):
        status, out = echo(self.scp.port, "-c", "16")
        self.assertEqual(status, 0, out)
        line = next(l for l in out.splitlines() if "1R " in l)
        self.assertTrue(line.rstrip().endswith("15R"), line)
        self.assertIn("16R ", out.split("15R ", 1)[1])
        self.assertIn("\n", out.split("15R ", 1)[1].split("16R", 1)[0])


class RefusalTest(unittest.TestCase):
    def test_refused_and_closed(self):
        refusing = Storescp("--refuse")
        try:
            refused = echo(refusing.port, "-c", "1")
        finally:
            refusing.stop()
        closed = echo(free_port(), "-c", "1")
        for name, (status, out) in (("refused", refused), ("closed port", closed)):
            with self.subTest(name):
                self.assertEqual(status, 1, out)
                self.assertIn("Unable to open association", out)
                self.assertNotIn("Echo check successful", out)


class ScriptedAcceptorTest(unittest.TestCase):
    def test_failure_status_and_silence(self):
        for name, status, expected in (("status 0110", 0x0110, "Response status 0110H"),
                                       ("never answered", None, "Error reading echo response")):
            with self.subTest(name):
                peer = ScriptedAcceptor(status)
                try:
                    started = time.monotonic()
                    code, out = echo(peer.port, "-c", "1")
                    took = time.monotonic() - started
                finally:
                    peer.stop()
                self.assertEqual(code, 1, out)
                self.assertNotIn("Echo check successful", out)
                if expected:
                    self.assertIn(expected, out)
                    if status is None:
                        self.assertGreater(took, 10, out)


if __name__ == "__main__":
    unittest.main()
