// The compass application firmware's byte protocol: 6-byte request frames ("GT" read, "WR" write,
// "DR" GPS dump, "R" reset for upload), 5-byte replies ending in '*', and the exchanges built on
// them. Every function works on a Link and takes its lock for each exchange, so the exchanges of
// concurrent workers never interleave on the port.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "link/bytes.h"
#include "link/link.h"

namespace q47 {

// A request frame. Elements are ints so that a value that does not fit a byte (a start-screen
// character above 255) can be carried to raw_command, which refuses it before sending anything.
using Frame = std::array<int, 6>;

inline constexpr std::uint8_t FRAME_SEPARATOR = '#';
inline constexpr std::uint8_t REPLY_END = '*';

// The compass obeys a reset for upload only with this guard, and confirms it with exactly this
// 5-byte reply. Both are fixed by the compass firmware.
inline constexpr std::array<std::uint8_t, 3> RESET_UPLOAD_GUARD{0x55, 0x50, 0x44};
inline constexpr std::array<std::uint8_t, 5> RESET_UPLOAD_ACK{'r', 0x52, 0x44, 0x59, '*'};

inline constexpr double READ_DEADLINE = 0.12;
inline constexpr double WRITE_ACK_DEADLINE = 0.35;
inline constexpr double WAKE_DEADLINE = 0.08;
inline constexpr double PRESENCE_DEADLINE = 0.2;
inline constexpr double PRESENCE_RETRY_PAUSE = 0.05;
inline constexpr double FAST_WRITE_ACK_DEADLINE = 0.12;
inline constexpr double FAST_WRITE_PAUSE = 0.004;
inline constexpr std::uint16_t PROBE_ADDRESS = 2;

Frame build_read_packet(std::uint16_t address);
Frame build_write_packet(std::uint16_t address, int value);
Frame build_gps_dump_packet();
Frame build_reset_upload_packet();
inline Frame probe_frame() {
    return build_read_packet(PROBE_ADDRESS);
}

// Byte-exact encoding of a frame; fails when an element is outside 0-255.
Bytes frame_bytes(const Frame& frame);

// The value of the first value reply ("va" v ? "*") in the buffer, or no value.
std::optional<std::uint8_t> find_packet_value(const Bytes& data);
// Whether a write acknowledgement ("wa" ? ? "*") is in the buffer.
bool find_write_ack(const Bytes& data);

// One exchange: discard input, send the frame, collect the reply until a value reply or write
// acknowledgement is complete or the deadline passes. Port failures propagate.
Bytes raw_command(Link& link, const Frame& frame, double deadline);

std::optional<std::uint8_t> read_byte(Link& link, std::uint16_t address);
// read_byte that never fails: logs "{name}: raw={value|None}" or "Warning {name}: {error}".
std::optional<std::uint8_t> safe_read(Link& link, std::uint16_t address, const std::string& name);

// Write, pause, read back. Returns (acknowledged, value read back). Port failures propagate.
std::pair<bool, std::optional<std::uint8_t>> write_eeprom_value(Link& link, std::uint16_t address,
                                                                int value, double pause);
// Write without read-back; fails with "No write acknowledgement at 0x{address}".
bool write_eeprom_value_no_verify(Link& link, std::uint16_t address, int value, double pause,
                                  double ack_deadline);
bool write_eeprom_value_fast(Link& link, std::uint16_t address, int value);

// Sends the probe and ignores the answer and every failure.
void wake_once(Link& link);
// Whether a compass answers the probe; never fails, sends nothing when no port is open.
bool compass_presence_check(Link& link, int retries = 2);

}  // namespace q47
