#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into fuzz/corpus/<target>/: a few valid inputs and a few
that are one step from valid, each a few KB at most. Deterministic, so re-running it changes
nothing. Usage: python3 fuzz/make_corpus.py"""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# Firmware files: signature, eight key bytes, then per image byte (byte ^ key, f1, f2, xor).
def firmware_file(image, key_bytes=b"\x13\x37\xc0\xde\x42\x99\x0f\x06", tail=b""):
    key = 0
    for b in key_bytes:
        key ^= b
    out = bytearray(b"VelkorFirmwareFile" + key_bytes)
    for i, b in enumerate(image):
        s = b ^ key
        f1, f2 = (i * 31 + 7) & 0xFF, (i * 17 + 3) & 0xFF
        out += bytes([s, f1, f2, s ^ f1 ^ f2])
    return bytes(out + tail)


def firmware_image(size, version=b"VersionNumber=01.07"):
    image = bytearray((i * 13 + 5) & 0xFF for i in range(size))
    image[0:8] = struct.pack("<II", 0x20005000, 0x08000101)
    if version:
        image[64:64 + len(version)] = version
    return bytes(image)


def firmware():
    t = "fuzz_firmware_file"
    write(t, "valid_versioned", firmware_file(firmware_image(400)))
    write(t, "valid_dotted_only", firmware_file(firmware_image(200, b"build 12.34 ok")))
    write(t, "valid_no_version", firmware_file(firmware_image(100, b"")))
    write(t, "valid_one_group_tail", firmware_file(b"\x42", tail=b"\x01\x02\x03"))
    write(t, "marker_at_end", firmware_file(b"xxVersionNumber=1."))
    damaged = bytearray(firmware_file(firmware_image(120)))
    damaged[26 + 4 * 50 + 3] ^= 0x01
    write(t, "damaged_group", bytes(damaged))
    fake = bytearray(firmware_file(firmware_image(64)))
    fake[14] = ord("f")
    write(t, "not_genuine", bytes(fake))
    write(t, "too_short", firmware_file(b"")[:29])
    # Stretched by the target to 511,999 / 512,000 / 512,001 bytes (first bytes FF FE, then k % 3).
    groups = firmware_file(b"ab")[26:]
    write(t, "limit_stretch_under", b"\xff\xfe\x00" + groups)
    write(t, "limit_stretch_over", b"\xff\xfe\x02" + groups)


# GPS image: 20 slots of lat, lon (big-endian millionths), 16-byte name, 8-byte tail; check byte.
def gps_image(slots):
    image = bytearray()
    for i in range(20):
        if i < len(slots):
            lat, lon, name = slots[i]
        else:
            lat, lon, name = 0, 0, b""
        image += struct.pack(">ii", lat, lon) + name.ljust(16, b" ")[:16] + b" " * 8
    check = 0
    for b in image:
        check ^= b
    return bytes(image + bytes([check]))


SLOTS = [(48858400, 2294500, b"Eiffel"), (-33856800, 151215300, b"Sydney Opera"),
         (90000000, -180000000, b"Edge"), (-1, 1, b"0123456789ABCDEF")]


def gps_files():
    t = "fuzz_gps_file"
    header = b"Q47DPV-V01"
    write(t, "valid_four_slots", header + gps_image(SLOTS))
    write(t, "valid_empty", header + gps_image([]))
    odd = bytearray(gps_image(SLOTS))
    odd[8:24] = b"\x01Na\xffme\x7f  \x00       "
    odd[32:36] = b"\x7f\xff\xff\xff"  # out of range latitude
    write(t, "valid_odd_bytes", header + bytes(odd))
    write(t, "short_by_one", (header + gps_image(SLOTS))[:-1])
    write(t, "wrong_magic", b"Q47DPV-V02" + gps_image(SLOTS))


def gps_dump():
    t = "fuzz_gps_dump"
    image = gps_image(SLOTS)
    check = image[640]
    write(t, "valid", image[:640] + b"ds" + bytes([check, check]) + b"*")
    write(t, "valid_trailing", image[:640] + b"ds" + bytes([check, check]) + b"*va\x01\x00*")
    write(t, "bad_check", image[:640] + b"ds" + bytes([check, check ^ 1]) + b"*")
    write(t, "no_end", image[:640] + b"ds" + bytes([check, check]) + b"#")
    write(t, "short", image[:640] + b"ds" + bytes([check, check]))


def reply_scan():
    t = "fuzz_reply_scan"
    write(t, "value", b"va\x2a\x00*")
    write(t, "noise_then_value", b"\x00\xffvava\x07\x01*wa")
    write(t, "ack", b"wa\x01\x02*")
    write(t, "cut_off", b"va\x01\x00")
    write(t, "both", b"wa\x00\x00*va\xff\x00*")


def settings():
    t = "fuzz_settings_decode"
    write(t, "all_present", bytes(range(0, 62)) + "Startscreen Ä".encode())
    write(t, "some_missing", bytes([1, 0, 0, 5, 1, 200, 0, 3] * 8) + b"\xc3\x28")
    write(t, "start_text", bytes([0, 65] * 10 + [0, 32, 0, 0, 0, 128] * 5) + b"x" * 21)


def settings_file():
    t = "fuzz_settings_file"
    write(t, "whole", "# Q47 DPV compass settings\ncolor=Color 2\nbrightness=80%\nrotation=Normal\n"
          "switch_buttons=No\nunits=Metric\norientation=N/A\nmagnetic_declination=-2\n"
          "water_type=Salt\nscreen_layout=Original\nnorth_indicator=Letters\n"
          "startup_text=REEF = 12 m\n")
    write(t, "crlf_bom_subset", "\ufeff# kept\r\n\r\nunits=Imperial\r\nstartup_text=Caf\u00e9 \r\n")
    write(t, "refused", "units=Metric\nunits=Imperial\nbrightness=85%\nstartup_text=\u20ac\n")


def cli_numbers():
    t = "fuzz_cli_numbers"
    write(t, "hex", "0x10\\\x00\x00\x00\x04brightness=High\\color=Color 2\\\x00Dock\\48.8584\\2.2945\\")
    write(t, "decimal", "255\\\x00\x00\x01\x00magnetic_declination=-5\\startup_text=Hi\\"
          "N\xc3\xa9e\\-90\\180.0000005\\\x05")
    write(t, "bad", "0x\\\xff\xff\xff\xff\x02=x\\nope\\1e2\\nan\\ 12 \\\x13")


def gpx():
    t = "fuzz_gpx_import"
    head = '<?xml version="1.0" encoding="UTF-8"?>\n'
    write(t, "two_waypoints", head +
          '<gpx version="1.1" creator="q47dpv-cli" xmlns="http://www.topografix.com/GPX/1/1">\n'
          '  <wpt lat="48.858400" lon="2.294500">\n    <name>Eiffel</name>\n  </wpt>\n'
          '  <wpt lat="-33.856800" lon="151.215300">\n    <name>Sydney Opera</name>\n  </wpt>\n'
          '</gpx>\n')
    write(t, "prefixed_no_name", head +
          '<g:gpx xmlns:g="http://www.topografix.com/GPX/1/1"><g:wpt lat="1e1" lon="-0.5"/>'
          '<g:wpt lat=" 90 " lon="180"><g:name>Caf\u00e9 &amp; co</g:name></g:wpt></g:gpx>')
    write(t, "name_too_long", head +
          '<gpx><wpt lat="0" lon="0"><name>ABCDEFGHIJKLMNOPQ</name></wpt></gpx>')
    write(t, "bad_lat", head + '<gpx><wpt lat="91" lon="0"><name>x</name></wpt></gpx>')
    write(t, "doctype", '<!DOCTYPE gpx [<!ENTITY a "b">]><gpx><wpt lat="0" lon="0"/></gpx>')


# Bootloader script: control byte per read (0xFF: whole read, k: up to k bytes, 0xFE: port
# failure), then the bytes; the last four bytes choose the step, image size and force speed.
ACK = b"\xff\x79"


def boot_trailer(op, size, fast):
    value = size - 1
    return bytes([1 if fast else 0, value & 0xFF, value >> 8, op])


def boot_image(size):
    filled = bytes((i * 7 + 3) & 0xFF for i in range(size)) + b"\x00" * (-size % 4)
    return filled


def bootloader():
    t = "fuzz_bootloader_client"
    write(t, "upload_ok", ACK * 5 + boot_trailer(0, 8, False))
    write(t, "upload_nack_retry", ACK * 3 + b"\xff\x1f" + ACK * 3 + boot_trailer(0, 8, False))
    block = boot_image(300) + b"\x00" * 212
    write(t, "verify_ok_two_blocks",
          ACK * 3 + b"\xff" + block[:256] + ACK * 3 + b"\x80" + block[256:384] + b"\xff" +
          block[384:] + boot_trailer(1, 300, False))
    write(t, "verify_mismatch", ACK * 3 + b"\xff" + b"\x01" * 256 + boot_trailer(1, 8, False))
    write(t, "go_ok", ACK * 2 + boot_trailer(2, 8, False))
    write(t, "go_noise", b"\x03\x00\x11\x22" + ACK + b"\x00\x00\xfe" + boot_trailer(2, 8, False))
    write(t, "enter_ok", b"\xff" + b"r\x52\x44\x59*" + b"\x00\x00" + ACK + boot_trailer(3, 8, False))
    write(t, "enter_bad_reply", b"\x02r\x52\x03\x44\x59!" + boot_trailer(3, 8, False))
    write(t, "force_ok", b"\x00" * 5 + ACK + boot_trailer(4, 8, True))
    write(t, "full_run", b"\xff" + b"r\x52\x44\x59*" + ACK + ACK * 5 + ACK * 3 + b"\xff" +
          boot_image(8) + b"\x00" * 248 + ACK * 2 + boot_trailer(5, 8, False))


if __name__ == "__main__":
    firmware()
    gps_files()
    gps_dump()
    reply_scan()
    settings()
    settings_file()
    cli_numbers()
    gpx()
    bootloader()
