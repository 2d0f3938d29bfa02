// The virtual compass's STM32 system-memory bootloader: the USART protocol of ST's AN3155 on
// 128 KiB of flash at 0x08000000 in 1 KiB pages, as an STM32F10x medium-density part (product ID
// 0x0410) answers it. Synchronisation on 0x7F at the host's speed; Get, Get Version, Get ID, Read
// Memory, Write Memory, Erase Memory (global and page list) and Go; complements and checksums are
// checked; anything else is answered NACK. Not thread-safe on its own: CompassModel owns it and
// calls it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "link/bytes.h"
#include "sim/faults.h"

namespace q47::sim {

inline constexpr std::uint32_t FLASH_BASE = 0x08000000;
inline constexpr std::size_t FLASH_SIZE = 128 * 1024;
inline constexpr std::size_t FLASH_PAGE_SIZE = 1024;
inline constexpr std::uint8_t FLASH_ERASED = 0xFF;

inline constexpr std::uint8_t BL_SYNC = 0x7F;
inline constexpr std::uint8_t BL_ACK = 0x79;
inline constexpr std::uint8_t BL_NACK = 0x1F;
inline constexpr std::uint8_t BL_GET = 0x00;
inline constexpr std::uint8_t BL_GET_VERSION = 0x01;
inline constexpr std::uint8_t BL_GET_ID = 0x02;
inline constexpr std::uint8_t BL_READ_MEMORY = 0x11;
inline constexpr std::uint8_t BL_GO = 0x21;
inline constexpr std::uint8_t BL_WRITE_MEMORY = 0x31;
inline constexpr std::uint8_t BL_ERASE = 0x43;
inline constexpr std::uint8_t BL_VERSION = 0x22;  // protocol version 2.2
inline constexpr std::uint16_t BL_PRODUCT_ID = 0x0410;

// The firmware version an image announces with the text "VersionNumber=MM.mm" (two decimal
// numbers of 0-255 around a point, at most five characters after the marker); no value when the
// marker is missing or what follows it is not such a version.
std::optional<std::pair<std::uint8_t, std::uint8_t>> find_flashed_version(const Bytes& image);

struct BootloaderCounters {
    std::size_t syncs = 0;     // 0x7F bytes acknowledged as a synchronisation
    std::size_t commands = 0;  // commands whose complement was right
    std::size_t nacks = 0;     // NACK bytes sent
    std::size_t blocks_written = 0;
    std::size_t erases = 0;  // erase commands carried out (global or page list)
    std::size_t global_erases = 0;  // of those, the global ones
};

class BootloaderModel {
  public:
    BootloaderModel();  // erased flash, waiting for the synchronisation byte

    // After a reset: waits for the synchronisation byte again; the flash keeps its contents.
    void restart();
    bool synchronised() const { return state_ != State::wait_sync && !deaf_; }
    // With strict speed detection: the first byte after the start was not 0x7F, and nothing is
    // answered until the next restart.
    bool deaf() const { return deaf_; }
    int synced_baudrate() const { return sync_baudrate_; }

    const Bytes& flash() const { return flash_; }
    // Replaces the flash contents; a shorter image leaves the rest erased. Longer than the flash
    // raises q47::Error.
    void set_flash(const Bytes& image);
    BootloaderCounters counters() const { return counters_; }

    // One byte from the host at the given line speed. Reply bytes are appended to `out`. Returns
    // true when a Go was accepted: the caller starts the program.
    bool receive(std::uint8_t byte, int baudrate, Faults& faults, Bytes& out);

  private:
    enum class State {
        wait_sync,
        command,             // waiting for a command byte
        complement,          // waiting for the command's complement
        address,             // 4 address bytes and their XOR (read, write, go)
        read_count,          // N and its complement
        write_count,         // N (N + 1 bytes follow)
        write_data,          // the data bytes and the checksum
        erase_count,         // N, or 0xFF for a global erase
        erase_global_check,  // 0x00 after 0xFF
        erase_pages,         // N + 1 page numbers and the checksum
    };

    void ack(Bytes& out) { out.push_back(BL_ACK); }
    void nack(Bytes& out);
    // Ends the current command with a NACK.
    void refuse(Bytes& out);
    void start_command(std::uint8_t command, Bytes& out);
    bool address_done(Faults& faults, Bytes& out);
    void read_done(Faults& faults, Bytes& out);
    void write_done(Faults& faults, Bytes& out);
    void erase_pages_done(Bytes& out);

    Bytes flash_;
    State state_ = State::wait_sync;
    bool deaf_ = false;
    int sync_baudrate_ = 0;
    std::uint8_t command_ = 0;
    Bytes field_;  // bytes of the field being received
    std::uint32_t address_ = 0;
    std::size_t expected_ = 0;  // bytes the current field needs
    BootloaderCounters counters_;
};

}  // namespace q47::sim
