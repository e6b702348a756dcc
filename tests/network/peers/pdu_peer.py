#!/usr/bin/python3
"""A scripted upper-layer peer for the network tests, standard library only.

Listens (printing "PORT <n>" once it does) or connects, optionally over TLS,
on 127.0.0.1 or the host given (::1 for IPv6),
then runs a script of steps read from a JSON file and writes what happened
as JSON lines to a log file:

  ["recv_pdu", timeout]            read one PDU; log {"pdu": type, "hex": ...}
  ["send", hex, chunk, delay]      send bytes, `chunk` bytes per write (0 all;
                                   over TLS each write is one record), with
                                   `delay` seconds between writes
  ["recv_pdus", idle, last]        read PDUs until none begins within `idle`
                                   seconds (or the connection ends, or a PDU
                                   of type `last` arrived, when given); each
                                   logged as by recv_pdu
  ["sleep", seconds]
  ["expect_close", timeout]        read until the connection ends; log
                                   {"end": "closed" | "reset" | "timeout",
                                    "bytes": n, "hex": ...}
  ["close"]                        close (FIN)
  ["reset"]                        close with RST
  ["accept_again"]                 (listening) take the next connection

Every wait is bounded; the peer ends after its script or when stopped.
"""
import json
import socket
import ssl
import struct
import sys
import time


def log(out, record):
    out.write(json.dumps(record) + "\n")
    out.flush()


def read_exact(sock, count, deadline):
    data = b""
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError()
        sock.settimeout(left)
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise EOFError(data)
        data += chunk
    return data


def run(args):
    mode, target = args[0], args[1]
    script = json.load(open(args[2]))
    out = open(args[3], "w")
    tls = None
    if len(args) > 4:
        tls = args[4:]
    context = None
    if tls:
        if mode == "listen":
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(tls[0], tls[1])
        else:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.load_verify_locations(tls[0])
            context.check_hostname = False

    listener = None
    if mode == "listen":
        # The port, or host:port (an IPv6 host such as ::1 listens on IPv6).
        host, port = target.rsplit(":", 1) if ":" in target else ("127.0.0.1", target)
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        listener = socket.socket(family, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((host, int(port)))
        listener.listen(4)
        print("PORT %d" % listener.getsockname()[1], flush=True)
        listener.settimeout(30)

    def next_connection():
        if listener is not None:
            conn, _ = listener.accept()
        else:
            host, port = target.rsplit(":", 1)
            conn = socket.create_connection((host, int(port)), timeout=10)
        if context is not None:
            conn.settimeout(10)
            conn = context.wrap_socket(conn, server_side=listener is not None)
        log(out, {"connected": True})
        return conn

    conn = next_connection()
    for step in script:
        kind = step[0]
        if kind == "recv_pdu":
            deadline = time.monotonic() + step[1]
            try:
                head = read_exact(conn, 6, deadline)
                length = struct.unpack(">I", head[2:6])[0]
                body = read_exact(conn, min(length, 1 << 24), deadline)
                log(out, {"pdu": head[0], "hex": (head + body).hex()})
            except TimeoutError:
                log(out, {"pdu": None, "end": "timeout"})
            except EOFError as e:
                log(out, {"pdu": None, "end": "closed", "hex": e.args[0].hex()})
            except ConnectionResetError:
                log(out, {"pdu": None, "end": "reset"})
        elif kind == "recv_pdus":
            while True:
                try:
                    head = read_exact(conn, 6, time.monotonic() + step[1])
                except (TimeoutError, EOFError, ConnectionResetError):
                    break
                length = struct.unpack(">I", head[2:6])[0]
                try:
                    body = read_exact(conn, min(length, 1 << 24), time.monotonic() + 5)
                except (TimeoutError, EOFError, ConnectionResetError):
                    break
                log(out, {"pdu": head[0], "hex": (head + body).hex()})
                if len(step) > 2 and head[0] == step[2]:
                    break
        elif kind == "send":
            data = bytes.fromhex(step[1])
            chunk = step[2] if len(step) > 2 and step[2] else len(data) or 1
            delay = step[3] if len(step) > 3 else 0
            try:
                for i in range(0, len(data), chunk):
                    conn.sendall(data[i:i + chunk])
                    if delay and i + chunk < len(data):
                        time.sleep(delay)
                log(out, {"sent": len(data)})
            except OSError as e:
                log(out, {"sent": None, "error": str(e)})
        elif kind == "sleep":
            time.sleep(step[1])
        elif kind == "expect_close":
            deadline = time.monotonic() + step[1]
            data = b""
            end = "timeout"
            while time.monotonic() < deadline:
                try:
                    conn.settimeout(max(0.01, deadline - time.monotonic()))
                    chunk = conn.recv(65536)
                except socket.timeout:
                    break
                except (ConnectionResetError, ssl.SSLError):
                    end = "reset"
                    break
                if not chunk:
                    end = "closed"
                    break
                data += chunk
            log(out, {"end": end, "bytes": len(data), "hex": data.hex()})
        elif kind == "close":
            conn.close()
        elif kind == "reset":
            raw = conn
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            raw.close()
        elif kind == "accept_again":
            conn = next_connection()
    log(out, {"done": True})


if __name__ == "__main__":
    run(sys.argv[1:])
