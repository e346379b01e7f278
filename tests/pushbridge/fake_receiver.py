#!/usr/bin/python3
"""A stand-in for the push receiver, started by the push bridge in tests.

It connects to the port given as --serverName and writes the frames of the
scenario named by FAKE_RECEIVER_SCENARIO, each string packed with struct the
way a QDataStream (version 19) writes a QString: a big-endian 32-bit byte
count, then UTF-16BE. What it saw is appended to FAKE_RECEIVER_REPORT as lines
"start <port> <secret length> <arguments joined by |>", "second refused|accepted|closed", "closed".
"""
import json
import os
import socket
import struct
import sys
import time


def qstring(text):
    data = text.encode("utf-16-be")
    return struct.pack(">I", len(data)) + data


def frame(key, value):
    return qstring(key) + qstring(value)


def report(line):
    with open(os.environ["FAKE_RECEIVER_REPORT"], "a") as out:
        out.write(line + "\n")


def wait_for_close(sock, seconds=60):
    """Reads until the GUI closes the link (an abort resets it); true when it did."""
    sock.settimeout(seconds)
    try:
        while sock.recv(4096):
            pass
        return True
    except ConnectionResetError:
        return True
    except (socket.timeout, OSError):
        return False


def main():
    options = dict(a[2:].split("=", 1) for a in sys.argv[1:] if a.startswith("--") and "=" in a)
    port = int(options["serverName"])
    secret = os.environ.get("TKXFB_LINK_SECRET", "")
    scenario = os.environ.get("FAKE_RECEIVER_SCENARIO", "idle")
    message = os.environ.get("FAKE_RECEIVER_MESSAGE", "")
    report("start %d %d %s" % (port, len(secret), "|".join(sys.argv[1:])))
    if scenario == "no-connect":
        return

    link = socket.create_connection(("127.0.0.1", port))
    auth = frame("FB_AUTH", secret)
    if scenario == "two-in-one-write":
        link.sendall(auth + frame("FB_MESSAGE", message) + frame("FB_MESSAGE", message.replace("first", "second")))
    elif scenario == "three-writes":
        whole = auth + frame("FB_MESSAGE", message)
        cuts = [len(auth) + 3, len(auth) + 11, len(whole)]
        start = 0
        for cut in cuts:
            link.sendall(whole[start:cut])
            start = cut
            time.sleep(0.05)
    elif scenario == "wrong-secret":
        wrong = ("0" if not secret.startswith("0") else "1") + secret[1:]
        link.sendall(frame("FB_AUTH", wrong) + frame("FB_MESSAGE", message))
    elif scenario == "no-secret":
        link.sendall(frame("FB_MESSAGE", message))
    elif scenario == "second-connection":
        link.sendall(auth)
        time.sleep(0.2)
        try:
            other = socket.create_connection(("127.0.0.1", port), timeout=5)
            other.sendall(frame("FB_AUTH", secret) + frame("FB_MESSAGE", message.replace("first", "intruder")))
            report("second " + ("closed" if wait_for_close(other, 30) else "accepted"))
        except OSError:
            report("second refused")
        link.sendall(frame("FB_MESSAGE", message))
    elif scenario == "messages":
        with open(os.environ["FAKE_RECEIVER_MESSAGES"]) as source:
            link.sendall(auth + b"".join(frame("FB_MESSAGE", m) for m in json.load(source)))
    elif scenario == "then-malformed":
        # A string of an odd byte count is no QString: the GUI refuses the rest.
        bad = struct.pack(">I", 3) + b"abc"
        link.sendall(auth + frame("FB_MESSAGE", message) + bad + frame("FB_MESSAGE", message.replace("first", "late")))
    elif scenario == "token":
        link.sendall(auth + frame("FB_TOKEN", os.environ.get("FAKE_RECEIVER_TOKEN", "token-1")))
    elif scenario == "stored-then-late":
        # As the receiver does: a fresh registration is saved first and then sent;
        # with a token already stored it sends none. Here the frames are held until
        # the GUI has given up on this link, and go with it.
        settings = options["settingsIni"]
        stored = os.path.exists(settings) and "TOKEN_KEY=" in open(settings).read()
        if stored:
            link.sendall(auth)
        else:
            with open(settings, "a") as out:
                out.write("[CREDENTIALS_KEY1]\nTOKEN_KEY=%s\n" % os.environ.get("FAKE_RECEIVER_TOKEN", "token-1"))
            closed = wait_for_close(link)
            try:
                link.sendall(auth + frame("FB_TOKEN", os.environ.get("FAKE_RECEIVER_TOKEN", "token-1")))
            except OSError:
                pass
            if closed:
                report("closed")
            return
    else:  # idle: proves itself and waits
        link.sendall(auth)

    if wait_for_close(link):
        report("closed")


if __name__ == "__main__":
    main()
