// Frames, reply scans and exchanges of the compass byte protocol.
#include "link/protocol.h"

#include <algorithm>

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

namespace {

// Waits until a reply the line is owed can no longer be taken for the next request's answer:
// the line has been quiet LINE_SETTLE_TIME and the unanswered request is OWED_REPLY_WAIT old.
// What arrives meanwhile is discarded.
void settle_line(Link& link, SerialPort& port, Link::LineState& line) {
    Clock& clock = link.clock();
    double quiet_since = line.quiet_since;
    const double earliest = line.owed_request_at + OWED_REPLY_WAIT;
    for (;;) {
        const double now = clock.now();
        if (!port.read_pending().empty()) quiet_since = now;
        const double until = std::max(quiet_since + LINE_SETTLE_TIME, earliest);
        if (until - now < 1e-9) break;
        clock.sleep(std::min(LINE_SETTLE_POLL, until - now));
    }
}

// Whether the reply holds what the frame asks for: a value for a read, an acknowledgement for a
// write; either for any other frame.
bool answered(const Frame& frame, const Bytes& reply) {
    if (frame[0] == 'G') return find_packet_value(reply).has_value();
    if (frame[0] == 'W') return find_write_ack(reply);
    return find_packet_value(reply).has_value() || find_write_ack(reply);
}

}  // namespace

Exchange exchange(Link& link, const Frame& frame, double deadline) {
    std::lock_guard lock(link.port_mutex());
    auto port = open_port_or_fail(link);
    Link::LineState& line = link.line_state();
    Exchange result;
    result.number = ++line.exchanges;
    // A late reply to an earlier request must not be taken for this one's answer. On the healthy
    // path nothing is waiting and nothing is waited for.
    if (line.owed) {
        settle_line(link, *port, line);
        line.owed = false;
    } else {
        result.earlier_reply_found = find_packet_value(port->read_pending()).has_value();
    }
    port->reset_input_buffer();
    const Bytes request = frame_bytes(frame);

    Clock& clock = link.clock();
    // Until the reply is in, the line is owed one (also when the port fails on the way).
    line.owed = true;
    line.owed_request_at = clock.now();
    line.quiet_since = line.owed_request_at;
    port->write(request);
    port->flush();

    const double end = clock.now() + deadline;
    while (clock.now() < end) {
        Bytes chunk = port->read(256);
        if (chunk.empty()) {
            clock.sleep(0.002);
            continue;
        }
        result.reply.insert(result.reply.end(), chunk.begin(), chunk.end());
        // Either kind of complete reply ends the wait, whichever the caller expects.
        if (find_packet_value(result.reply) || find_write_ack(result.reply)) break;
    }
    line.owed = !answered(frame, result.reply);
    line.quiet_since = clock.now();
    return result;
}

Bytes raw_command(Link& link, const Frame& frame, double deadline) {
    return exchange(link, frame, deadline).reply;
}

bool reply_waiting_after(Link& link, std::uint64_t number) {
    std::lock_guard lock(link.port_mutex());
    auto port = link.ser();
    if (!port || !port->is_open()) return false;
    Link::LineState& line = link.line_state();
    if (line.owed || line.exchanges != number) return false;
    return find_packet_value(port->read_pending()).has_value();
}

std::optional<std::uint8_t> read_byte(Link& link, std::uint16_t address) {
    return find_packet_value(raw_command(link, build_read_packet(address), READ_DEADLINE));
}

ByteRead logged_read(Link& link, std::uint16_t address, const std::string& name) {
    ByteRead read;
    try {
        read.value = read_byte(link, address);
    } catch (const std::exception& e) {
        link.log("Warning " + name + ": " + e.what());
        read.failure = PortFailure::of(e);
        return read;
    }
    link.log(name + ": raw=" + (read.value ? std::to_string(*read.value) : std::string("None")));
    return read;
}

std::pair<bool, std::optional<std::uint8_t>> write_eeprom_value(Link& link, std::uint16_t address,
                                                                int value, double pause) {
    bool acked =
        find_write_ack(raw_command(link, build_write_packet(address, value), WRITE_ACK_DEADLINE));
    link.clock().sleep(pause);
    auto back = read_byte(link, address);
    return {acked, back};
}

void write_eeprom_value_no_verify(Link& link, std::uint16_t address, int value, double pause,
                                  double ack_deadline) {
    if (!find_write_ack(raw_command(link, build_write_packet(address, value), ack_deadline)))
        throw NoWriteAcknowledgement("No write acknowledgement at 0x" + hex4(address));
    link.clock().sleep(pause);
}

void write_eeprom_value_fast(Link& link, std::uint16_t address, int value) {
    write_eeprom_value_no_verify(link, address, value, FAST_WRITE_PAUSE,
                                        FAST_WRITE_ACK_DEADLINE);
}

std::size_t ReadSeries::read(std::uint16_t address, const std::string& name) {
    entries_.push_back({address, name, std::nullopt});
    run(entries_.size() - 1);
    return entries_.size() - 1;
}

void ReadSeries::run(std::size_t index) {
    Exchange ex;
    try {
        ex = exchange(link_, build_read_packet(entries_[index].address), READ_DEADLINE);
    } catch (const std::exception& e) {
        link_.log("Warning " + entries_[index].name + ": " + e.what());
        keep_first(failure_, PortFailure::of(e));
        entries_[index].value.reset();
        entries_[index].exchange = 0;
        return;
    }
    Entry& entry = entries_[index];
    entry.value = find_packet_value(ex.reply);
    entry.exchange = ex.number;
    if (log_reads_)
        link_.log(entry.name + ": raw=" +
                  (entry.value ? std::to_string(*entry.value) : std::string("None")));
    if (ex.earlier_reply_found) doubt(ex.number - 1);
}

void ReadSeries::doubt(std::uint64_t exchange_number) {
    if (exchange_number == 0) return;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& entry = entries_[i];
        if (entry.exchange != exchange_number) continue;
        link_.log(entry.name + ": the answer may belong to an earlier request");
        entry.exchange = 0;
        if (entry.repeated) {
            entry.value.reset();  // the pairing cannot be trusted: no value rather than a wrong one
            return;
        }
        entry.repeated = true;
        run(i);
        return;
    }
    // Another operation's exchange, or the wake: nothing of this series to repeat.
}

SeriesResult ReadSeries::finish() {
    // Until nothing more is waiting behind the last read (each read is repeated at most once).
    for (;;) {
        if (entries_.empty()) break;
        std::uint64_t last = 0;
        for (const auto& entry : entries_) last = std::max(last, entry.exchange);
        bool waiting = false;
        try {
            waiting = last != 0 && reply_waiting_after(link_, last);
        } catch (const std::exception& e) {
            link_.log("Warning: " + std::string(e.what()));
            keep_first(failure_, PortFailure::of(e));
        }
        if (!waiting) break;
        doubt(last);
    }
    SeriesResult result;
    result.values.reserve(entries_.size());
    for (const auto& entry : entries_) result.values.push_back(entry.value);
    result.failure = failure_;
    return result;
}

std::optional<PortFailure> wake_once(Link& link) {
    try {
        raw_command(link, probe_frame(), WAKE_DEADLINE);
    } catch (const std::exception& e) {
        return PortFailure::of(e);
    }
    return std::nullopt;
}

Presence presence_of_reply(const Bytes& reply) {
    if (find_packet_value(reply)) return Presence::answered;
    // An STM32 system bootloader answers whatever it takes for a command with NACK (0x1F), and
    // acknowledges (0x79) what it accepts; it never sends anything else unasked.
    constexpr std::uint8_t BOOTLOADER_ACK_BYTE = 0x79;
    constexpr std::uint8_t BOOTLOADER_NACK_BYTE = 0x1F;
    const bool only_bootloader_bytes =
        !reply.empty() && std::all_of(reply.begin(), reply.end(), [](std::uint8_t b) {
            return b == BOOTLOADER_ACK_BYTE || b == BOOTLOADER_NACK_BYTE;
        });
    return only_bootloader_bytes ? Presence::in_bootloader : Presence::silent;
}

PresenceResult probe_presence(Link& link, int retries) {
    PresenceResult result;
    if (!link.port_is_open()) return result;
    for (int attempt = 0; attempt < retries; ++attempt) {
        try {
            result.presence = presence_of_reply(raw_command(link, probe_frame(), PRESENCE_DEADLINE));
            if (result.presence != Presence::silent) return result;
        } catch (const std::exception& e) {
            // A failed exchange counts as a try without an answer.
            keep_first(result.failure, PortFailure::of(e));
        }
        link.clock().sleep(PRESENCE_RETRY_PAUSE);
    }
    result.presence = Presence::silent;
    return result;
}

}  // namespace q47
