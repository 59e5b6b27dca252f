#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets from the worked frames of the protocol tests.

A target takes its choices (request fields, radio buttons) from the end of its input, the way
FuzzedDataProvider consumes integers, and the received bytes from the front. This script mirrors that
order, so that each seed is a response with the request it answers.  Run it from anywhere; it rewrites
the seed files (seed_*) under fuzz/corpus/<target>/ and leaves the other inputs there alone.
"""
import pathlib

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"

# FieldText kinds, as in fuzz_rig.h.
SIGNED_NUMBER, EMPTY, FOUR_HEX_DIGITS, SMALL_NUMBER = 1, 2, 3, 5
# Radio groups of PickStdRadioGroups: index in the group.
STX, ATT = 0, 1
READ, WRITE = 0, 1
ADD, ADD2, XOR, NON = 0, 1, 2, 3
NO_REQUEST, STD_REQUEST, MODBUS_REQUEST = 0, 1, 2
MODBUS_FUNCTIONS = {"03": 0, "06": 1, "10": 2}


class Choices:
    """The bytes that FuzzedDataProvider reads from the end of the input, in the order it reads them."""

    def __init__(self):
        self.taken = []

    def integral(self, value, low, high):
        span, offset = high - low, value - low
        assert 0 <= offset <= span
        digits = []
        while span >> (8 * len(digits)):
            digits.append(0)
        for i in range(len(digits)):  # read most significant first
            digits[i] = (offset >> (8 * (len(digits) - 1 - i))) & 0xFF
        self.taken.extend(digits)

    def boolean(self, value):
        self.integral(1 if value else 0, 0, 255)

    def field(self, text):
        """A text as FieldText draws it; only the kinds that take no bytes from the front."""
        if text == "":
            self.integral(EMPTY, 0, 5)
        elif len(text) == 4 and not text.lstrip("-").isdigit() or (len(text) == 4 and text.startswith("0")):
            self.integral(FOUR_HEX_DIGITS, 0, 5)
            self.integral(int(text, 16), 0, 0xFFFF)
            self.boolean(text != text.lower())
        elif text.isdigit() and int(text) <= 255 and str(int(text)) == text:
            self.integral(SMALL_NUMBER, 0, 5)
            self.integral(int(text), 0, 255)
        else:
            self.integral(SIGNED_NUMBER, 0, 5)
            self.integral(int(text), -70000, 70000)

    def tail(self):
        return bytes(reversed(self.taken))


def std_request(c, start, command, check, address, data_address, count, values=()):
    c.integral(STD_REQUEST, 0, 2)
    c.integral(start, 0, 2)
    c.integral(command, 0, 2)
    c.integral(check, 0, 4)
    c.field(address)
    c.boolean(True)  # sub address "1"
    c.field(data_address)
    c.field(count)
    for i in range(10):
        c.field(values[i] if i < len(values) else "")


def modbus_request(c, address, function, data_address, count="", byte_count="", values=()):
    c.integral(MODBUS_REQUEST, 0, 2)
    c.field(address)
    c.integral(MODBUS_FUNCTIONS[function], 0, 3)
    c.field(data_address)
    c.field(count)
    c.boolean(True)  # the byte count that belongs to the data count
    for i in range(10):
        c.field(values[i] if i < len(values) else "")


def hexbytes(text):
    return bytes(int(pair, 16) for pair in text.split())


def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"seed_{name}").write_bytes(data)


def std_receiver_seeds():
    read_1 = dict(start=STX, command=READ, check=ADD, address="1", data_address="0100", count="0")
    cases = [
        ("read_one_value", read_1, "02 30 31 31 52 30 30 2C 30 31 46 34 03 44 41 0D"),
        ("read_lower_case_digits", read_1, "02 30 31 31 52 30 30 2C 30 31 66 34 03 44 41 0D"),
        ("read_code_0a", read_1, "02 30 31 31 52 30 41 03 44 41 0D"),
        ("read_code_01", read_1, "02 30 31 31 52 30 31 03 44 41 0D"),
        ("wrong_address_and_command", read_1, "02 30 32 31 57 30 30 2C 30 31 46 34 03 44 41 0D"),
        ("value_digit_not_hex", read_1, "02 30 31 31 52 30 30 2C 30 31 47 34 03 44 41 0D"),
        ("broken_then_whole", read_1, "02 30 31 31 52 30 30 2C 30 30 30 31 30 30"
                                      " 02 30 31 31 52 30 30 2C 30 31 46 34 03 44 41 0D"),
        ("read_three_values", dict(read_1, count="2"),
         "02 30 31 31 52 30 30 2C 37 46 46 46 38 30 30 30 46 46 46 42 03 44 41 0D"),
        ("write_response", dict(read_1, command=WRITE, count="1", values=("100", "-5")),
         "02 30 31 31 57 30 30 03 45 41 0D"),
        ("att_write", dict(read_1, start=ATT, command=WRITE, values=("1000",)), "40 30 31 31 57 30 30 3A 36 30 0D"),
        ("non_with_check_bytes", dict(read_1, check=NON), "02 30 31 31 52 30 30 2C 30 31 46 34 03 44 41 0D"),
        ("address_10_xor", dict(read_1, address="10", data_address="00ff", count="2", check=XOR),
         "02 30 41 31 52 30 30 2C 30 30 30 31 30 30 30 32 30 30 30 33 03 32 33 0D"),
    ]
    for name, request, response in cases:
        c = Choices()
        std_request(c, **request)
        c.boolean(False)  # radio buttons left as they were
        write("fuzz_std_receiver", name, hexbytes(response) + c.tail())
    c = Choices()
    c.integral(NO_REQUEST, 0, 2)
    c.boolean(False)
    write("fuzz_std_receiver", "no_request", hexbytes("02 30 31 31 52 30 30 2C 30 31 46 34 03 44 41 0D") + c.tail())


def modbus_receiver_seeds():
    read_1 = dict(address="1", function="03", data_address="0000", count="1")
    cases = [
        ("read_one_value", read_1, "01 03 02 00 64 B9 AF"),
        ("read_crc_not_checked", read_1, "01 03 02 00 64 00 00"),
        ("exception_02", read_1, "01 83 02 C0 F1"),
        ("exception_04", read_1, "01 83 04 40 F3"),
        ("wrong_address", read_1, "02 03 02 00 64 B9 AF"),
        ("read_three_values", dict(read_1, count="3"), "01 03 06 00 01 00 02 00 03 00 00"),
        ("read_fifteen_values", dict(read_1, count="15"), "01 03 1E" + " 12 34" * 15 + " 00 00"),
        ("write_one_echo", dict(address="1", function="06", data_address="0001", values=("100",)),
         "01 06 00 01 00 64 D9 E1"),
        ("write_one_wrong_echo", dict(address="1", function="06", data_address="0001", values=("100",)),
         "01 06 00 01 00 65 18 21"),
        ("write_many_echo", dict(address="1", function="10", data_address="00FF", count="2", values=("100", "200")),
         "01 10 00 ff 00 02 00 00"),
        ("write_many_wrong_count", dict(address="1", function="10", data_address="0000", count="2",
                                        values=("100", "200")), "01 10 00 00 00 03 00 00"),
        ("broken_then_whole", dict(read_1, count="3"), "01 03 06 00 01 00 02 01 03 06 00 01 00 02 00 03 00 00"),
    ]
    for name, request, response in cases:
        c = Choices()
        modbus_request(c, **request)
        write("fuzz_modbus_receiver", name, hexbytes(response) + c.tail())
    c = Choices()
    std_request(c, start=STX, command=READ, check=ADD, address="1", data_address="0100", count="9")
    write("fuzz_modbus_receiver", "after_std_request", hexbytes("01 03 02 00 64 B9 AF") + c.tail())


def builder_seeds():
    std_rows = [
        ("1", STX, READ, "0100", "0", (), ADD),
        ("1", STX, READ, "0100", "0", (), ADD2),
        ("1", STX, READ, "0100", "0", (), XOR),
        ("1", STX, READ, "0100", "0", (), NON),
        ("1", STX, WRITE, "0100", "1", ("100", "-5"), ADD),
        ("1", ATT, WRITE, "0100", "0", ("1000",), ADD),
        ("10", STX, READ, "00ff", "2", (), XOR),
        ("255", STX, WRITE, "FFFF", "9", ("-1", "32767", "-32768", "65535", "0", "1", "2", "3", "4", "5"), ADD2),
    ]
    modbus_rows = [
        ("1", "03", "0000", "1", ()),
        ("1", "06", "0001", "", ("-1",)),
        ("1", "10", "0000", "2", ("100", "200")),
        ("255", "10", "ffff", "10", ("1", "-2", "3", "-4", "5", "-6", "7", "-8", "9", "-9999")),
        ("1", "03", "00FF", "15", ()),
    ]
    for i, (std, modbus) in enumerate(zip(std_rows * 2, modbus_rows + modbus_rows[::-1])):
        address, start, command, data_address, count, values, check = std
        c = Choices()
        c.boolean(True)  # port open
        c.integral(start, 0, 2)
        c.integral(command, 0, 2)
        c.integral(check, 0, 4)
        c.field(address)
        c.boolean(True)
        c.field(data_address)
        c.field(count)
        for k in range(10):
            c.field(values[k] if k < len(values) else "")
        m_address, function, m_data_address, m_count, m_values = modbus
        c.boolean(True)
        c.field(m_address)
        c.integral(MODBUS_FUNCTIONS[function], 0, 3)
        c.field(m_data_address)
        c.field(m_count)
        c.boolean(True)
        for k in range(10):
            c.field(m_values[k] if k < len(m_values) else "")
        write("fuzz_frame_builders", f"worked_{i}", c.tail())


if __name__ == "__main__":
    std_receiver_seeds()
    modbus_receiver_seeds()
    builder_seeds()
