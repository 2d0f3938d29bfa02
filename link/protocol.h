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
#include <vector>

#include "link/bytes.h"
#include "link/link.h"
#include "link/port_errors.h"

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
// After an exchange that ended without its reply, the next request waits until the line has been
// quiet this long, and until the unanswered request is at least OWED_REPLY_WAIT old: a reply that
// comes that late is discarded instead of being taken as the next request's answer. A read's
// 0.12 s deadline in practice listens for about 0.2 s, so the two agree for reads; the wake
// listens for only 0.1 s and is covered by the second.
inline constexpr double LINE_SETTLE_TIME = 0.15;
inline constexpr double OWED_REPLY_WAIT = 0.35;
inline constexpr double LINE_SETTLE_POLL = 0.01;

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

struct Exchange {
    Bytes reply;              // every byte received, in order
    std::uint64_t number = 0;  // the exchange's number on its Link (Link::LineState)
    // A complete value reply was waiting before the request went out, although the line was owed
    // none: the answer that exchange number - 1 took may have belonged to an earlier request.
    bool earlier_reply_found = false;
};

// One exchange. Before sending: when the line is owed a reply, wait until it has settled
// (LINE_SETTLE_TIME, OWED_REPLY_WAIT), discarding what arrives; otherwise look at what is already
// waiting, without waiting, and discard it. Then send the frame and collect the reply until a
// value reply or write acknowledgement is complete or the deadline passes. An exchange that did
// not get the kind of reply its frame asks for (a value for "GT", an acknowledgement for "WR")
// leaves the line owed. Port failures propagate.
Exchange exchange(Link& link, const Frame& frame, double deadline);
// The bytes of exchange().
Bytes raw_command(Link& link, const Frame& frame, double deadline);
// Whether exchange `number` was the last on the line, got its answer, and a complete value reply
// is nevertheless already waiting: then that answer may have belonged to an earlier request. Takes
// what is waiting (the next exchange would discard it); never waits. Port failures propagate.
bool reply_waiting_after(Link& link, std::uint64_t number);

std::optional<std::uint8_t> read_byte(Link& link, std::uint16_t address);

// A read that does not throw: its value (none when the compass did not answer or the exchange
// failed) and the exchange's failure, if it failed.
struct ByteRead {
    std::optional<std::uint8_t> value;
    std::optional<PortFailure> failure;
};
// read_byte that returns its failure instead of throwing it: logs "{name}: raw={value|None}", or
// "Warning {name}: {error}" when the exchange failed.
ByteRead logged_read(Link& link, std::uint16_t address, const std::string& name);

// Write, pause, read back. Returns (acknowledged, value read back). Port failures propagate.
std::pair<bool, std::optional<std::uint8_t>> write_eeprom_value(Link& link, std::uint16_t address,
                                                                int value, double pause);
// Write without read-back; fails with "No write acknowledgement at 0x{address}".
void write_eeprom_value_no_verify(Link& link, std::uint16_t address, int value, double pause,
                                  double ack_deadline);
// The same with the GPS area's short pause and acknowledgement deadline.
void write_eeprom_value_fast(Link& link, std::uint16_t address, int value);

// The reads of one run (the settings read, the version readout): each read is made at once, as
// logged_read makes it, but its value is final only when the series ends. When a later exchange
// finds a reply waiting that puts a read's answer in doubt, that read is made once more; when the
// repeat is put in doubt too, the read gives no value. Logs "{name}: raw={value|None}" for each
// read made, and "{name}: the answer may belong to an earlier request" for each doubt. A read
// whose exchange fails gives no value and logs "Warning {name}: {error}"; the series goes on and
// its result carries the first such failure.
struct SeriesResult {
    std::vector<std::optional<std::uint8_t>> values;  // in the order read
    std::optional<PortFailure> failure;               // the first exchange that failed, if any
};

class ReadSeries {
  public:
    // log_reads: log "{name}: raw=..." for each read (a long verify leaves it out).
    explicit ReadSeries(Link& link, bool log_reads = true) : link_(link), log_reads_(log_reads) {}
    // Reads the address now; gives the read's position in the series.
    std::size_t read(std::uint16_t address, const std::string& name);
    // The value read `index` has now (a later doubt may still take it away).
    std::optional<std::uint8_t> value(std::size_t index) const { return entries_[index].value; }
    // The values, in the order read, after a last check for a reply waiting behind the last read,
    // with the first failure of the series' exchanges.
    SeriesResult finish();

  private:
    struct Entry {
        std::uint16_t address;
        std::string name;
        std::optional<std::uint8_t> value;
        std::uint64_t exchange = 0;  // the exchange that gave the value; 0: none
        bool repeated = false;
    };
    void run(std::size_t index);
    void doubt(std::uint64_t exchange_number);

    Link& link_;
    bool log_reads_;
    std::vector<Entry> entries_;
    std::optional<PortFailure> failure_;
};

// Sends the probe and ignores the answer; gives the exchange's failure, if it failed (waking is
// best effort: the reads that follow find what matters).
std::optional<PortFailure> wake_once(Link& link);

// What the presence check found on the line.
enum class Presence {
    answered,       // the compass's application answered the probe
    silent,         // no answer (or none that the compass's protocol or a bootloader would give)
    in_bootloader,  // the reply was only STM32 bootloader bytes (ACK 0x79, NACK 0x1F): the
                    // compass waits in its bootloader, as after a failed firmware update
};
// The outcome one reply to the probe shows.
Presence presence_of_reply(const Bytes& reply);
// The presence check with its outcome: at most `retries` probes, answered as soon as one is, and
// in_bootloader as soon as a reply shows the bootloader (no further probe goes to it). A probe
// whose exchange fails counts as one without an answer; the first such failure comes with the
// outcome. Silent with nothing sent when no port is open.
struct PresenceResult {
    Presence presence = Presence::silent;
    std::optional<PortFailure> failure;
};
PresenceResult probe_presence(Link& link, int retries = 2);

}  // namespace q47
