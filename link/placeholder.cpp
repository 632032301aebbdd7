// The serial port and device engine live here.
