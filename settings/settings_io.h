// Reading and writing all compass settings, and the firmware version readout. These are the bodies
// of the desktop app's worker threads and of the CLI commands: they make the exchanges and return
// plain results; showing them (message boxes, version texts) is up to the caller.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/error.h"
#include "link/link.h"
#include "link/port_errors.h"
#include "settings/settings_map.h"

namespace q47 {

inline constexpr double SETTING_WRITE_PAUSE = 0.04;
inline constexpr int VERSION_ATTEMPTS = 2;
inline constexpr double VERSION_RETRY_PAUSE = 0.15;

struct SettingsReadResult {
    std::map<std::string, std::optional<std::uint8_t>> bytes;  // the ten single-byte keys
    std::string startup_text;
    bool startup_text_complete = true;  // every one of its 20 reads got an answer
    // The first exchange of the read that failed (the wake's or a read's): the read went on, and
    // what it gave no value for shows as a fallback.
    std::optional<PortFailure> failure;
};

// How far a settings read or write has come: done of total exchanges, from (0, total) before the
// first to (total, total) after the last.
using SettingsProgress = std::function<void(std::size_t done, std::size_t total)>;

// Wakes the compass, reads the ten single-byte settings in order (each logged under its log name)
// and then the start-screen text: 31 exchanges. Never fails; a read that fails gives no value,
// and the result carries the first failure.
// progress (when given) counts the 30 reads.
SettingsReadResult read_all_settings(Link& link, const SettingsProgress& progress = {});

// The texts for all eleven keys after a read, fallbacks included.
DisplayedValues displayed_from_read(const SettingsReadResult& result);
// The colour radio buttons' choice after a read: the colour read, or "Color 1" when it is "N/A".
std::string color_choice_after_read(const std::string& color_text);

struct WriteSummary {
    std::vector<std::string> lines;
    bool all_ok = true;
    // The keys a run that ended early did not come to, in order (empty after a whole run).
    std::vector<std::string> not_written;
    // "WRITE ALL completed:\n..." or "WRITE ALL partially completed:\n...", no trailing newline.
    std::string text() const;
};

// Writes the settings that have a code and differ from the last bytes read, verifying each by its
// read-back, then the 20 start-screen characters (always). `done` (when given) is filled as the run
// goes, so that when an exchange failure or a stop request ends the run, it holds the lines of the settings dealt with before and the keys not come to. The
// failure itself passes to the caller unchanged (its type says what broke); a stop request is
// obeyed before each setting (the text counts as one) and ends the run with
// Stopped("Settings write stopped"). What was written before stays written, and `last_read_raw`
// keeps the entries set so far.
// A start-screen text the compass cannot hold (startup_text_problem) fails before anything is sent.
// progress (when given) counts the writes: the settings that differ, then the text's 20 bytes.
WriteSummary write_all_settings(Link& link, const RawValues& raw, LastReadRaw& last_read_raw,
                                WriteSummary* done = nullptr,
                                const SettingsProgress& progress = {});

// The version text shown while no readout has been made (no port open, force upload).
inline constexpr const char* VERSION_NOT_READ = "--.--";

struct FirmwareVersion {
    std::optional<std::uint8_t> major;
    std::optional<std::uint8_t> minor;

    // The first exchange of the readout that failed, if any (the bytes it missed are missing).
    std::optional<PortFailure> failure;

    bool complete() const { return major.has_value() && minor.has_value(); }
    // "01.05" (each number at least two digits), or "??.??" when either is missing.
    std::string text() const;
};

// Reads the version bytes: at most two attempts of wake, major, minor; pauses 0.15 s after an
// attempt that missed either byte. The last attempt's values count. Never fails; the result
// carries the first failure of either attempt.
FirmwareVersion read_compass_firmware_version(Link& link);

}  // namespace q47
