"""Owns a D-Bus name and never answers a call to it: the shape of a Secret Service stuck behind
an unlock prompt. Standard library only: the few D-Bus messages needed are written by hand.

    owner = SilentNameOwner(bus_address, "org.freedesktop.secrets")
    ...                      # calls to the name wait until their callers give up
    owner.close()
"""
import os
import socket
import struct


def _pad(data, alignment):
    return data + b"\0" * (-len(data) % alignment)


def _string(data, text):
    encoded = text.encode()
    data = _pad(data, 4)
    return data + struct.pack("<I", len(encoded)) + encoded + b"\0"


def _signature(data, text):
    encoded = text.encode()
    return data + struct.pack("<B", len(encoded)) + encoded + b"\0"


def _method_call(serial, destination, path, interface, member, signature="", body=b""):
    fields = b""
    for code, kind, value in ((1, "o", path), (2, "s", interface), (3, "s", member),
                              (6, "s", destination), (8, "g", signature)):
        if kind == "g" and not value:
            continue
        fields = _pad(fields, 8) + struct.pack("<B", code)
        fields = _signature(fields, kind)
        fields = _signature(fields, value) if kind == "g" else _string(fields, value)
    header = b"l\x01\x00\x01" + struct.pack("<III", len(body), serial, len(fields)) + fields
    return _pad(header, 8) + body


def _connect(address):
    for part in address.split(";"):
        kind, _, params = part.partition(":")
        if kind != "unix":
            continue
        values = dict(item.split("=", 1) for item in params.split(",") if "=" in item)
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if "path" in values:
            sock.connect(values["path"])
        elif "abstract" in values:
            sock.connect("\0" + values["abstract"])
        else:
            sock.close()
            continue
        return sock
    raise OSError(f"no usable unix address in {address!r}")


def _read_line(sock):
    line = b""
    while not line.endswith(b"\r\n"):
        chunk = sock.recv(1)
        if not chunk:
            raise OSError("the bus closed the connection during authentication")
        line += chunk
    return line


class SilentNameOwner:
    def __init__(self, address, name):
        self.sock = _connect(address)
        self.sock.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode() + b"\r\n")
        if not _read_line(self.sock).startswith(b"OK "):
            raise OSError("the bus refused authentication")
        self.sock.sendall(b"BEGIN\r\n")
        bus = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")
        self.sock.sendall(_method_call(1, *bus, "Hello"))
        body = _pad(_string(b"", name), 4) + struct.pack("<I", 4)  # DBUS_NAME_FLAG_DO_NOT_QUEUE
        self.sock.sendall(_method_call(2, *bus, "RequestName", "su", body))
        # Nothing is ever read again: calls to the name stay unanswered.

    def close(self):
        self.sock.close()
