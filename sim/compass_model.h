// The virtual compass's device model: a 1024-byte EEPROM behind the application byte protocol
// (read, write with acknowledgement, GPS dump, reset for upload), the restart into the STM32
// bootloader and back (BootloaderModel, with the flash), and fault switches that tests use to
// reproduce a misbehaving compass or link. Thread-safe: every call takes the model's lock.
//
// Time: the model has no clock of its own. Each receive() says when its bytes arrived, on the
// caller's clock (virtual time for the in-process port, real time on the pty), and the timed
// steps (the restart after a reset, the start of the program after Go) happen when a later
// arrival or mode() call finds their time has come.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "link/bytes.h"
#include "sim/bootloader_model.h"
#include "sim/faults.h"

namespace q47::sim {

inline constexpr std::size_t EEPROM_SIZE = 1024;
inline constexpr std::uint16_t FIRMWARE_MAJOR_ADDRESS = 57;
inline constexpr std::uint16_t FIRMWARE_MINOR_ADDRESS = 58;
// Seconds from the reset acknowledgement until the bootloader listens, and from an accepted Go
// until the application answers. Bytes that arrive meanwhile are lost.
inline constexpr double DEFAULT_RESET_DELAY = 0.7;
inline constexpr double DEFAULT_START_DELAY = 0.3;
// The line speed assumed when a caller does not say.
inline constexpr int DEFAULT_LINE_BAUDRATE = 57600;

// Which program the compass runs.
enum class DeviceMode {
    application,  // the application firmware: the byte protocol with the EEPROM
    restarting,   // after an acknowledged reset for upload, until the bootloader runs
    bootloader,   // the STM32 system-memory bootloader (synchronised or not)
    starting,     // after Go, until the application answers
    halted,       // Go into erased flash: no program answers any more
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
    std::size_t resets = 0;  // acknowledged resets for upload
    std::size_t starts = 0;  // application starts after Go
    std::size_t host_bytes = 0;  // every byte that arrived from the host, in any mode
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
    // True from an acknowledged guarded reset for upload until the application runs again (after
    // Go); the application protocol does not answer meanwhile.
    bool reset_requested() const;
    // The mode as of the last arrival, or as of `now` (the timed steps due by then are taken).
    DeviceMode mode() const;
    DeviceMode mode(double now);
    // Starts the compass in its bootloader, waiting for synchronisation (a compass without working
    // firmware, reached with the force-upload procedure).
    void start_in_bootloader();
    // Switched off and on again by the user's force-upload procedure: the bootloader starts
    // afresh, waiting for its sync byte (a deaf one hears again); the flash and EEPROM stay.
    void power_cycle();
    // With strict speed detection: the bootloader took a wrong first byte and answers nothing
    // until power_cycle().
    bool bootloader_deaf() const;
    void set_reset_delay(double seconds);
    void set_start_delay(double seconds);

    // The 128 KiB flash behind the bootloader. set_flash leaves the part after a shorter image
    // erased. Flash files are raw images of at most 128 KiB; failures raise q47::Error.
    Bytes flash() const;
    void set_flash(const Bytes& image);
    void load_flash(const std::string& path);
    void save_flash(const std::string& path) const;
    BootloaderCounters bootloader_counters() const;
    // Whether the bootloader has taken a synchronisation byte since it last started.
    bool bootloader_synchronised() const;
    // True once vanish_after_bytes host bytes have arrived: the device is unplugged.
    bool vanished() const;

    // Bytes from the host. Returns the reply bytes (already including the stray prefix). The
    // caller tells whether the previous reply was still unread, which counts as interleaving,
    // when the bytes arrived (seconds on its clock) and at what line speed. Without a time, the
    // real monotonic clock is used.
    Bytes receive(const Bytes& data, bool previous_reply_unread = false);
    Bytes receive(const Bytes& data, bool previous_reply_unread, double now,
                  int baudrate = DEFAULT_LINE_BAUDRATE);

  private:
    // Takes the timed steps that are due by `now`. Called with mutex_ held.
    void advance_locked(double now);
    // The application starts again, announcing the version the flashed image carries.
    void start_application_locked();
    // Faults::erase_clears_data: every EEPROM byte but the firmware version becomes zero.
    void clear_data_locked();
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
    DeviceMode mode_ = DeviceMode::application;
    double mode_since_ = 0.0;  // when the current timed mode began
    double now_ = 0.0;         // when the bytes being handled arrived
    double reset_delay_ = DEFAULT_RESET_DELAY;
    double start_delay_ = DEFAULT_START_DELAY;
    BootloaderModel bootloader_;
};

}  // namespace q47::sim
