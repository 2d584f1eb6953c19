#!/usr/bin/env python3
"""Writes the client's built-in China address list from the country database of the npm package geoip-country.

Usage:
    npm pack geoip-country && tar xzf geoip-country-*.tgz
    tools/china-ip-list/generate.py package/data client/core/connection/china_ip_list.txt

The package's data files are sorted ranges: IPv4 records of 10 bytes (first and last address as big-endian 32-bit
integers, then the two-letter country code), IPv6 records of 18 bytes (the upper 64 bits of the first and last
address, then the code). Ranges of "CN" are merged and cut into CIDR blocks; the output is one line: the IPv4 blocks
in ascending order, then the IPv6 blocks, separated by ";".
"""

import ipaddress
import struct
import sys
from pathlib import Path


def country_ranges(path, record_size, address_bytes, country):
    data = Path(path).read_bytes()
    if len(data) % record_size:
        sys.exit(f"{path}: size {len(data)} is not a multiple of {record_size}")
    unpack = struct.Struct(">II" if address_bytes == 4 else ">QQ").unpack_from
    for offset in range(0, len(data), record_size):
        code = data[offset + 2 * address_bytes : offset + 2 * address_bytes + 2].decode("ascii")
        if code == country:
            yield unpack(data, offset)


def merged(ranges):
    result = []
    for first, last in sorted(ranges):
        if result and first <= result[-1][1] + 1:
            result[-1][1] = max(result[-1][1], last)
        else:
            result.append([first, last])
    return result


def blocks(ranges, make_address, low_bits):
    for first, last in merged(ranges):
        # IPv6 records hold only the upper 64 bits: the last address of a range ends in all ones.
        low = make_address(first << low_bits)
        high = make_address((last << low_bits) | ((1 << low_bits) - 1))
        yield from ipaddress.summarize_address_range(low, high)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    data_folder, output = Path(sys.argv[1]), Path(sys.argv[2])
    v4 = list(blocks(country_ranges(data_folder / "geoip-country.dat", 10, 4, "CN"), ipaddress.IPv4Address, 0))
    v6 = list(blocks(country_ranges(data_folder / "geoip-country6.dat", 18, 8, "CN"), ipaddress.IPv6Address, 64))
    if not v4 or not v6:
        sys.exit("no CN ranges found: is this the geoip-country data folder?")
    output.write_text(";".join(str(block) for block in v4 + v6) + "\n", encoding="ascii")
    print(f"{output}: {len(v4)} IPv4 and {len(v6)} IPv6 blocks")


if __name__ == "__main__":
    main()
