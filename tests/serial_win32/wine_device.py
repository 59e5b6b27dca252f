#!/usr/bin/env python3
"""Plays the controller's side of COM1 for the Windows serial tests running under Wine.

The Windows test program asks for what it needs with one "@@line <command>" line on its standard output
and reads one answer line on its standard input (not "@@ ", which begins every difference GoogleTest prints
for two texts that fail to match):

    pty              a fresh pseudo-terminal behind COM1                    -> ok
    sim OPTIONS      kestravon_sim started with OPTIONS behind COM1         -> ok
    send HEX         write the bytes to the terminal                        -> ok
    recv N [MS]      read until N bytes came or MS milliseconds passed      -> data HEX
    unread           bytes in the terminal's input queue not yet read       -> unread N
    settings         the line settings of the terminal                      -> settings name=value ...
    hangup           close the controller's end: COM1's line hangs up         -> ok

Every other line is the test program's own output, shown in full only when it fails.
"""
import argparse
import fcntl
import os
import pty
import select
import struct
import subprocess
import sys
import termios
import time

COMMAND = "@@line "
RECV_DEADLINE_MS = 5000
SIM_START_DEADLINE = 10.0

SPEEDS = {getattr(termios, "B%d" % b): b for b in (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)}


class Line:
    """The Linux end of COM1: a pseudo-terminal of our own, or the one the simulator serves."""

    def __init__(self, link):
        self.link = link
        self.master = None
        self.slave = None
        self.sims = []

    def point_com1_at(self, path):
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(path, self.link)

    def close_terminal(self):
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        self.master = self.slave = None

    def new_terminal(self):
        self.close_terminal()
        self.master, self.slave = pty.openpty()
        self.point_com1_at(os.ttyname(self.slave))
        return "ok"

    def simulator(self, sim, options):
        self.close_terminal()
        proc = subprocess.Popen([sim] + options.split(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True)
        self.sims.append(proc)
        deadline = time.monotonic() + SIM_START_DEADLINE
        while time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stdout], [], [], 0.1)
            if not ready:
                continue
            line = proc.stdout.readline()
            if not line:
                return "fail simulator ended"
            if line.startswith("KESTRAVON_SIM_PORT="):
                self.point_com1_at(line.strip().split("=", 1)[1])
                return "ok"
        return "fail simulator gave no port"

    def hang_up(self):
        if self.master is not None:
            os.close(self.master)
        self.master = None
        return "ok"

    def send(self, hex_bytes):
        os.write(self.master, bytes.fromhex(hex_bytes))
        return "ok"

    def recv(self, count, milliseconds):
        got = b""
        deadline = time.monotonic() + milliseconds / 1000.0
        while len(got) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                got += os.read(self.master, count - len(got))
        return "data " + got.hex()

    def unread(self):
        waiting = fcntl.ioctl(self.slave, termios.FIONREAD, struct.pack("i", 0))
        return "unread %d" % struct.unpack("i", waiting)[0]

    def settings(self):
        # A Linux pseudo-terminal keeps its character size and parity enable whatever it is asked for;
        # everything else it keeps as set.
        iflag, _, cflag, lflag, _, ospeed, _ = termios.tcgetattr(self.slave)
        words = [
            "baud=%s" % SPEEDS.get(ospeed, ospeed),
            "parodd=%d" % bool(cflag & termios.PARODD),
            "cstopb=%d" % bool(cflag & termios.CSTOPB),
            "icanon=%d" % bool(lflag & termios.ICANON),
            "echo=%d" % bool(lflag & termios.ECHO),
            "ixon=%d" % bool(iflag & termios.IXON),
            "ixoff=%d" % bool(iflag & termios.IXOFF),
            "crtscts=%d" % bool(cflag & termios.CRTSCTS),
        ]
        return "settings " + " ".join(words)

    def close(self):
        self.close_terminal()
        for proc in self.sims:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()


def answer(line, command, sim):
    name, _, rest = command.partition(" ")
    words = rest.split()
    if name == "pty":
        return line.new_terminal()
    if name == "sim":
        return line.simulator(sim, rest)
    if name == "send":
        return line.send(rest)
    if name == "recv":
        return line.recv(int(words[0]), int(words[1]) if len(words) > 1 else RECV_DEADLINE_MS)
    if name == "unread":
        return line.unread()
    if name == "settings":
        return line.settings()
    if name == "hangup":
        return line.hang_up()
    return "fail unknown command " + command


def lines_of(fd, deadline):
    """The lines the test program writes to `fd`, then None if the deadline passes before it ends.

    The pipe is read here rather than through a buffered file object: select() sees only what is still in
    the pipe, so a command line that a file object had already taken into its buffer together with the line
    before it would never be answered, and the test program would wait for the answer for ever.
    """
    pending = b""
    while True:
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            yield line.decode(errors="replace") + "\n"
        left = deadline - time.monotonic()
        if left <= 0:
            yield None
            return
        ready, _, _ = select.select([fd], [], [], min(left, 1.0))
        if not ready:
            continue
        chunk = os.read(fd, 65536)
        if not chunk:
            if pending:
                yield pending.decode(errors="replace")
            return
        pending += chunk


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", required=True, help="the Linux kestravon_sim")
    parser.add_argument("--deadline", type=float, default=240, help="seconds before the run is abandoned")
    parser.add_argument("exe", help="the Windows test program")
    parser.add_argument("args", nargs="*", help="passed on to the test program")
    options = parser.parse_args()

    line = Line(os.path.join(os.environ["WINEPREFIX"], "dosdevices", "com1"))
    output = []
    wine = subprocess.Popen(["wine", options.exe] + options.args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, bufsize=1)
    deadline = time.monotonic() + options.deadline
    timed_out = False
    try:
        for text in lines_of(wine.stdout.fileno(), deadline):
            if text is None:
                timed_out = True
                break
            if text.startswith(COMMAND):
                try:
                    reply = answer(line, text[len(COMMAND):].strip(), options.sim)
                except OSError as error:
                    reply = "fail " + str(error)
                wine.stdin.write(reply + "\n")
                wine.stdin.flush()
            else:
                output.append(text.rstrip("\r\n"))
    finally:
        if timed_out:
            wine.kill()
        code = wine.wait()
        line.close()

    failed = timed_out or code != 0
    for text in output:
        if failed or text.startswith("[==========]") or text.startswith("[  PASSED"):
            print(text)
    if timed_out:
        print("wine_device: the test program did not finish within %g s" % options.deadline)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
