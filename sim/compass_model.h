// The virtual compass's device model: a 1024-byte EEPROM behind the application byte protocol
// (read, write with acknowledgement, GPS dump, reset for upload), with fault switches that tests
// use to reproduce a misbehaving compass or link. Thread-safe: every call takes the model's lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "link/bytes.h"

namespace q47::sim {

inline constexpr std::size_t EEPROM_SIZE = 1024;
inline constexpr std::uint16_t FIRMWARE_MAJOR_ADDRESS = 57;
inline constexpr std::uint16_t FIRMWARE_MINOR_ADDRESS = 58;

struct Faults {
    bool silent = false;             // answer nothing at all
    Bytes stray_prefix;              // bytes sent before every reply
    std::size_t split_reply_at = 0;  // >0: only this many reply bytes per host read
    // Writes at or above this address are neither stored nor acknowledged.
    std::optional<std::uint16_t> no_ack_from;
    std::map<std::uint16_t, std::uint8_t> wrong_readback;  // reads of the address give this value
    // The link goes away once this many host bytes have arrived, counted from the set_faults call
    // that changed this switch.
    std::optional<std::size_t> vanish_after_bytes;
};

struct Counters {
    std::size_t frames = 0;  // complete, valid frames received
    // Frames that did not parse: each stretch of discarded bytes counts once (bad opcode or
    // separator; the stretch ends at the next valid frame), and so does each frame with a wrong
    // guard.
    std::size_t garbled = 0;
    std::size_t interleaved = 0;  // frames that arrived while an earlier reply was still unread
    std::size_t reads = 0;
    std::size_t writes = 0;
};

class CompassModel {
  public:
    CompassModel();  // factory image: zeros but firmware version 1.5

    std::uint8_t peek(std::uint16_t address) const;
    void poke(std::uint16_t address, std::uint8_t value);
    std::array<std::uint8_t, EEPROM_SIZE> image() const;
    void set_image(const std::array<std::uint8_t, EEPROM_SIZE>& image);
    // Raw 1024-byte image files; failures raise q47::Error.
    void load_image(const std::string& path);
    void save_image(const std::string& path) const;

    Faults faults() const;
    void set_faults(const Faults& faults);
    Counters counters() const;
    // True once a guarded reset for upload was acknowledged; the application protocol then stops.
    bool reset_requested() const;
    // True once vanish_after_bytes host bytes have arrived: the device is unplugged.
    bool vanished() const;

    // Bytes from the host. Returns the reply bytes (already including the stray prefix). The
    // caller tells whether the previous reply was still unread, which counts as interleaving.
    Bytes receive(const Bytes& data, bool previous_reply_unread = false);

  private:
    // Takes complete frames off the front of pending_; returns the replies (without prefix).
    Bytes parse_pending(bool previous_reply_unread);
    Bytes handle_frame(const Bytes& frame);
    bool vanished_locked() const;

    mutable std::mutex mutex_;
    std::array<std::uint8_t, EEPROM_SIZE> eeprom_{};
    Faults faults_;
    Counters counters_;
    Bytes pending_;  // a frame arriving in pieces
    std::size_t bytes_seen_ = 0;
    bool reset_requested_ = false;
    bool in_garbage_ = false;  // inside a stretch of discarded bytes
};

}  // namespace q47::sim
