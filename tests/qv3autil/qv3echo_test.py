#!/usr/bin/env python3
"""qv3echo run as a program against dcmtk's storescp (started at a free
port on 127.0.0.1, ready once echoscu succeeds, stopped by its pid): the
progress and elapsed lines, the line break after fifteen echoes, and the
refusals that end it with exit 1.

Environment: QV3ECHO (the program), TARN_INI (the built configuration).
"""
import os
import socket
import subprocess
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
        self.assertRegex(out, r"Elapsed time = \d+ seconds - 3 messages, [0-9.]+ seconds per message")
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


if __name__ == "__main__":
    unittest.main()
