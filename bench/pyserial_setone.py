#!/usr/bin/python3
"""The exchange of `KinovexCommand uart setOne 2 120 10`, written with pyserial: send the request
at 9600 baud and wait up to one second for the acknowledgement. Comparison only."""
import sys

import serial

port = serial.Serial(sys.argv[1], 9600, bytesize=8, parity="N", stopbits=1, timeout=1.0)
port.reset_input_buffer()
port.write(b"q2;120;244;\n")
ack = port.read_until(b"\n", 2)
port.close()
print("\nSuccess Write Device" if ack == b"k\n" else "\nError Write Device")
sys.exit(0)
