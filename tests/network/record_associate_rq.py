#!/usr/bin/python3
"""Records the A-ASSOCIATE-RQ a DICOM tool sends, with the tool's debug log.

Usage: record_associate_rq.py OUTPUT_PREFIX -- TOOL [ARGS...]
The tool is run against a listener on 127.0.0.1 (a free port, put in place
of the word PORT among the arguments); the listener keeps the first PDU it
receives in OUTPUT_PREFIX.bin, answers with an A-ASSOCIATE-RJ (1, 1, 1) and
closes.  The tool's output goes to OUTPUT_PREFIX.log.  Waits are bounded and
the tool is stopped by its pid.  Standard library only.
"""
import socket
import subprocess
import sys
import threading

READ_TIMEOUT_SECONDS = 10


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise EOFError("peer closed after %d of %d bytes" % (len(data), count))
        data += chunk
    return data


def serve_once(listener, result):
    connection, _ = listener.accept()
    with connection:
        connection.settimeout(READ_TIMEOUT_SECONDS)
        header = read_exactly(connection, 6)
        length = int.from_bytes(header[2:6], "big")
        result["pdu"] = header + read_exactly(connection, length)
        connection.sendall(bytes([0x03, 0, 0, 0, 0, 4, 0, 1, 1, 1]))


def main():
    separator = sys.argv.index("--")
    prefix = sys.argv[1]
    command = sys.argv[separator + 1:]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(READ_TIMEOUT_SECONDS)
    port = listener.getsockname()[1]
    command = [str(port) if word == "PORT" else word for word in command]
    result = {}
    server = threading.Thread(target=serve_once, args=(listener, result))
    server.start()
    tool = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        output, _ = tool.communicate(timeout=READ_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        tool.kill()
        output, _ = tool.communicate()
    server.join(READ_TIMEOUT_SECONDS)
    listener.close()
    if "pdu" not in result:
        sys.exit("no A-ASSOCIATE-RQ received")
    with open(prefix + ".bin", "wb") as out:
        out.write(result["pdu"])
    with open(prefix + ".log", "wb") as out:
        out.write(output)


if __name__ == "__main__":
    main()
