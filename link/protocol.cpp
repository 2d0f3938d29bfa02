// Frames, reply scans and exchanges of the compass byte protocol.
#include "link/protocol.h"

#include "link/error.h"

namespace q47 {

Frame build_read_packet(std::uint16_t address) {
    return {'G', 'T', address & 0xFF, address >> 8, FRAME_SEPARATOR, 0x00};
}

Frame build_write_packet(std::uint16_t address, int value) {
    return {'W', 'R', address & 0xFF, address >> 8, FRAME_SEPARATOR, value};
}

Frame build_gps_dump_packet() {
    return {'D', 'R', 0x00, 0x00, FRAME_SEPARATOR, 0x00};
}

Frame build_reset_upload_packet() {
    return {
        'R', RESET_UPLOAD_GUARD[0], RESET_UPLOAD_GUARD[1], RESET_UPLOAD_GUARD[2], FRAME_SEPARATOR,
        0x00};
}

Bytes frame_bytes(const Frame& frame) {
    Bytes out;
    out.reserve(frame.size());
    for (int b : frame) {
        if (b < 0 || b > 255)
            throw Error("Frame byte " + std::to_string(b) + " does not fit in one byte (0-255)");
        out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
}

namespace {
// Position of the first 5-byte reply starting with (first, 'a') and ending in '*', or npos.
std::size_t find_reply(const Bytes& data, std::uint8_t first) {
    if (data.size() < 5) return std::string::npos;
    for (std::size_t i = 0; i + 5 <= data.size(); ++i)
        if (data[i] == first && data[i + 1] == 'a' && data[i + 4] == REPLY_END) return i;
    return std::string::npos;
}
}  // namespace

std::optional<std::uint8_t> find_packet_value(const Bytes& data) {
    auto i = find_reply(data, 'v');
    if (i == std::string::npos) return std::nullopt;
    return data[i + 2];
}

bool find_write_ack(const Bytes& data) {
    return find_reply(data, 'w') != std::string::npos;
}

namespace {
std::shared_ptr<SerialPort> open_port_or_fail(Link& link) {
    auto port = link.ser();
    if (!port || !port->is_open()) throw Error("Serial port is not open");
    return port;
}
}  // namespace

Bytes raw_command(Link& link, const Frame& frame, double deadline) {
    std::lock_guard exchange(link.port_mutex());
    auto port = open_port_or_fail(link);
    // A late reply to an earlier request must not be taken for this one's answer.
    port->reset_input_buffer();
    port->write(frame_bytes(frame));
    port->flush();

    Clock& clock = link.clock();
    Bytes reply;
    const double end = clock.now() + deadline;
    while (clock.now() < end) {
        Bytes chunk = port->read(256);
        if (chunk.empty()) {
            clock.sleep(0.002);
            continue;
        }
        reply.insert(reply.end(), chunk.begin(), chunk.end());
        // Either kind of complete reply ends the wait, whichever the caller expects.
        if (find_packet_value(reply) || find_write_ack(reply)) break;
    }
    return reply;
}

std::optional<std::uint8_t> read_byte(Link& link, std::uint16_t address) {
    return find_packet_value(raw_command(link, build_read_packet(address), READ_DEADLINE));
}

std::optional<std::uint8_t> safe_read(Link& link, std::uint16_t address, const std::string& name) {
    try {
        auto value = read_byte(link, address);
        link.log(name + ": raw=" + (value ? std::to_string(*value) : std::string("None")));
        return value;
    } catch (const std::exception& e) {
        link.log("Warning " + name + ": " + e.what());
        return std::nullopt;
    }
}

std::pair<bool, std::optional<std::uint8_t>> write_eeprom_value(Link& link, std::uint16_t address,
                                                                int value, double pause) {
    bool acked =
        find_write_ack(raw_command(link, build_write_packet(address, value), WRITE_ACK_DEADLINE));
    link.clock().sleep(pause);
    auto back = read_byte(link, address);
    return {acked, back};
}

bool write_eeprom_value_no_verify(Link& link, std::uint16_t address, int value, double pause,
                                  double ack_deadline) {
    if (!find_write_ack(raw_command(link, build_write_packet(address, value), ack_deadline)))
        throw NoWriteAcknowledgement("No write acknowledgement at 0x" + hex4(address));
    link.clock().sleep(pause);
    return true;
}

bool write_eeprom_value_fast(Link& link, std::uint16_t address, int value) {
    return write_eeprom_value_no_verify(link, address, value, FAST_WRITE_PAUSE,
                                        FAST_WRITE_ACK_DEADLINE);
}

void wake_once(Link& link) {
    try {
        raw_command(link, probe_frame(), WAKE_DEADLINE);
    } catch (const std::exception&) {
        // Waking is best effort; the reads that follow report what matters.
    }
}

bool compass_presence_check(Link& link, int retries) {
    if (!link.port_is_open()) return false;
    for (int attempt = 0; attempt < retries; ++attempt) {
        try {
            if (find_packet_value(raw_command(link, probe_frame(), PRESENCE_DEADLINE))) return true;
        } catch (const std::exception&) {
            // A failed exchange counts as a try without an answer.
        }
        link.clock().sleep(PRESENCE_RETRY_PAUSE);
    }
    return false;
}

}  // namespace q47
