#!/usr/bin/python3
"""A Modbus RTU server of pymodbus, a second peer beside the simulator's libmodbus, on a new
pseudo-terminal: prints KESTRAVON_SIM_PORT=<path> with the device the tool should open, as kestravon_sim
does, and serves holding registers 0000 to 01FF (0 unless preset) at address 1, 9600 baud, no parity, until
it is ended.

    pymodbus_peer.py [--reg AAAA=V ...]

pymodbus opens a serial device by its path, and so does the tool: the two sit on two pseudo-terminals whose
other ends this script joins, byte for byte.
"""
import argparse
import os
import select
import sys
import threading
import time
import tty

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartSerialServer
from pymodbus.transaction import ModbusRtuFramer

REGISTERS = 0x200


def preset(text):
    address, value = text.split("=", 1)
    return int(address, 16), int(value, 0) & 0xFFFF


def join(first, second):
    """Copies what either end writes to the other, until one of them closes."""
    while True:
        ready, _, _ = select.select([first, second], [], [])
        for source in ready:
            try:
                data = os.read(source, 4096)
            except OSError:
                return
            if not data:
                return
            os.write(second if source == first else first, data)


def announce_once_open(tool_path, path, own_fd):
    """Prints the tool's device once pymodbus has opened its end: pyserial empties its input as it opens a
    port, so a request sent earlier would be lost."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        opened = 0
        for fd in os.listdir("/proc/self/fd"):
            try:
                opened += int(fd) != own_fd and os.readlink("/proc/self/fd/" + fd) == path
            except OSError:
                pass
        if opened:
            break
        time.sleep(0.01)
    # What the opening does after the open call itself (settings, the flush) is done by now.
    time.sleep(0.2)
    print("KESTRAVON_SIM_PORT=" + tool_path, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reg", action="append", default=[], type=preset)
    args = parser.parse_args()
    values = [0] * REGISTERS
    for address, value in args.reg:
        values[address] = value

    tool_master, tool_slave = os.openpty()
    server_master, server_slave = os.openpty()
    for fd in (tool_slave, server_slave):
        tty.setraw(fd)
    threading.Thread(target=join, args=(tool_master, server_master), daemon=True).start()

    threading.Thread(target=announce_once_open,
                     args=(os.ttyname(tool_slave), os.ttyname(server_slave), server_slave),
                     daemon=True).start()
    store = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, values), zero_mode=True)
    StartSerialServer(context=ModbusServerContext(slaves={1: store}, single=False), framer=ModbusRtuFramer,
                      port=os.ttyname(server_slave), baudrate=9600, parity="N", bytesize=8, stopbits=1)


if __name__ == "__main__":
    sys.exit(main())
