// Fault switches of the virtual compass: each makes the device or its link misbehave in one way
// that tests and the demo use to reproduce a failing compass, in the application protocol and in
// the bootloader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include "link/bytes.h"

namespace q47::sim {

// A count for the fault maps below that never runs out.
inline constexpr std::size_t FAULT_ALWAYS = std::numeric_limits<std::size_t>::max();

struct Faults {
    bool silent = false;             // answer nothing at all (application and bootloader)
    Bytes stray_prefix;              // bytes sent before every application reply
    std::size_t split_reply_at = 0;  // >0: only this many reply bytes per host read
    // >0: every reply starts to reach the host this many seconds after the request that caused it
    // (a slow compass or a link that holds bytes back); replies keep their order.
    double reply_delay = 0.0;
    // Writes at or above this address are neither stored nor acknowledged.
    std::optional<std::uint16_t> no_ack_from;
    std::map<std::uint16_t, std::uint8_t> wrong_readback;  // reads of the address give this value
    // A write to the address is acknowledged but stores the value with every bit inverted, this
    // many more times; FAULT_ALWAYS every time. The count goes down with each wrong store. Reads
    // and dumps then show the wrong byte.
    std::map<std::uint16_t, std::size_t> store_wrong;
    // The link goes away once this many host bytes have arrived (in any mode), counted from the
    // set_faults call that changed this switch.
    std::optional<std::size_t> vanish_after_bytes;

    // The guarded reset for upload gets no acknowledgement, and the compass does not restart.
    bool no_reset_ack = false;
    // Sent instead of the right reset acknowledgement (a short or wrong one); the compass still
    // restarts into its bootloader.
    std::optional<Bytes> reset_reply;

    // Bootloader: speed detection as strict as a real STM32's. It locks on the first byte it gets
    // after a start: a byte other than 0x7F leaves it deaf until the next start (a power cycle,
    // CompassModel::power_cycle), and once synchronised it answers each further 0x7F with a NACK
    // at once. Without it, bytes before the sync are ignored and a further 0x7F is taken as a
    // command byte (the second one then gets the NACK).
    bool strict_speed_detection = false;

    // Bootloader: a Write Memory whose block starts at the flash address has its data refused
    // (NACK, nothing stored) this many more times; FAULT_ALWAYS refuses it every time. The count
    // goes down with each refusal, so faults() shows what is left.
    std::map<std::uint32_t, std::size_t> nack_write_data;
    // Bootloader: Read Memory gives this byte at the flash address instead of what is stored.
    std::map<std::uint32_t, std::uint8_t> wrong_flash_byte;
    // Bootloader: a Read Memory starting at the flash address sends only this many of the bytes
    // asked for (the host then waits in vain for the rest).
    std::map<std::uint32_t, std::size_t> short_read;
    // A global Erase Memory also clears the compass's settings and its GPS area (every EEPROM byte
    // but the firmware version is set to zero), as an update that resets the compass's data does.
    bool erase_clears_data = false;
};

}  // namespace q47::sim
