// The CLI's gps commands on the GPS core: the transfers, the GPS file and GPX exchange.
#include "cli/gps_commands.h"

#include <charconv>
#include <system_error>

#include "cli/json_output.h"
#include "gps/gps_file.h"
#ifdef Q47_HAVE_PUGIXML
#include "gps/gpx.h"
#endif
#include "link/file_io.h"
#include "link/protocol.h"

namespace q47::cli {

namespace {

// Pads slot numbers for display: 3 gives "03", 20 gives "20".
std::string two_digits(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// A transfer's refusal by the compass gets exit 3; a broken link stays a plain Error (exit 1).
template <typename Run>
auto refusal_is_negative(Run run) {
    try {
        // Works for calls with and without a result. Only CompassRefused is translated; a
        // GpsWriteStopped passes through to the handlers that the upload and the slot write put
        // around this call.
        return run();
    } catch (const CompassRefused& e) {
        throw CommandFailure(EXIT_NEGATIVE, e.what());
    }
}

// The "stopped: ..." line of a GPS write that a stop request ended.
std::string stopped_text(const GpsWriteStopped& e, const std::string& area,
                         const std::string& again) {
    // With nothing written the compass is unchanged, so neither area nor again is used and callers
    // may pass them empty.
    if (e.written == 0) return "stopped: nothing was written to the compass\n";
    // For example, 100 of 300 bytes written before the verify gives "stopped: wrote 100 of 300
    // bytes; the compass's GPS area may hold part of the file: upload it again".
    return "stopped: wrote " + std::to_string(e.written) + " of " + std::to_string(e.total) +
           " bytes" + (e.verifying ? ", not verified" : "") + "; " + area +
           " may hold part of the file: " + again + "\n";
}

GpsImage read_gps_file_or_fail(const std::string& path) {
    // One byte more than a valid file is asked for, so that an oversized file still looks too long
    // to the parser without being read whole. The read stays outside the try block to keep its
    // error a plain q47::Error.
    const Bytes file = read_file_head(path, GPS_FILE_SIZE + 1);  // Error: the system's text
    try {
        return parse_gps_file(file);
    } catch (const Error& e) {
        throw CommandFailure(EXIT_ERROR, e.what());
    }
}

}  // namespace

// Slots count from 0 in the image and from 1 in the output. Every slot gets a line, an empty one
// too, so the line number matches the slot number.
std::string gps_slot_lines(const GpsImage& image) {
    std::string out;
    for (int slot = 0; slot < GPS_SLOTS; ++slot) {
        const auto [lat, lon] = get_slot_lat_lon(image, slot);
        out += two_digits(slot + 1) + "\t" + format_gps_coordinate(lat) + "\t" +
               format_gps_coordinate(lon) + "\t" + decode_gps_name(image, slot) + "\n";
    }
    return out;
}

namespace {

// The number a coordinate's six-decimal text says, so that JSON and text give the same value.
double coordinate_number(double degrees) {
    // A stored 28.57240001, say, becomes "28.572400" and is read back as 28.5724. from_chars
    // ignores the locale, so the decimal point is always '.'.
    const std::string text = format_gps_coordinate(degrees);
    double number = 0;
    const auto [stop, problem] = std::from_chars(text.data(), text.data() + text.size(), number);
    // If the text cannot be parsed as a number, the unrounded value is used instead.
    return problem == std::errc() ? number : degrees;
}

}  // namespace

std::string gps_slots_json(const GpsImage& image) {
    Json slots = Json::array();
    for (int slot = 0; slot < GPS_SLOTS; ++slot) {
        const auto [lat, lon] = get_slot_lat_lon(image, slot);
        slots.push_back({{"slot", slot + 1},
                         {"latitude", coordinate_number(lat)},
                         {"longitude", coordinate_number(lon)},
                         {"name", decode_gps_name(image, slot)}});
    }
    return json_text(slots);
}

Outcome run_gps_download(Link& link, const std::optional<std::string>& output, bool json) {
    const GpsImage image = refusal_is_negative([&] { return gps_download_from_compass(link); });
    // The file is saved only after the whole image has arrived, so a refused download leaves an
    // existing output file as it was.
    if (output) save_gps_file(*output, image);
    return {EXIT_OK, json ? gps_slots_json(image) : gps_slot_lines(image)};
}

Outcome run_gps_show(const std::string& path, bool json) {
    const GpsImage image = read_gps_file_or_fail(path);
    return {EXIT_OK, json ? gps_slots_json(image) : gps_slot_lines(image)};
}

GpsImage read_upload_file(const std::string& path) {
    // Reads one byte past the valid size for the same reason as read_gps_file_or_fail, but the
    // image then goes through the upload's own parser.
    const Bytes file = read_file_head(path, GPS_FILE_SIZE + 1);
    try {
        return parse_gps_upload_file(file);
    } catch (const Error& e) {
        throw CommandFailure(EXIT_ERROR, e.what());
    }
}

Outcome run_gps_upload(Link& link, const std::string& path, const GpsImage& data,
                       const GpsUploadProgress& progress, const GpsUploadOptions& options,
                       WentPast* went_past) {
    const PresenceResult probe = probe_presence(link);
    // The probe's failure is noted before its answer is judged, so it is kept even when the
    // command ends here.
    note_failure(went_past, probe.failure);
    if (probe.presence != Presence::answered)
        throw CommandFailure(EXIT_NEGATIVE, COMPASS_NOT_RESPONDING);
    GpsUploadResult result;
    // The caller's options are const, so a copy carries the wrapped before_write. Without a
    // callback from the caller, none is installed.
    GpsUploadOptions upload_options = options;
    if (options.before_write)
        // What the upload went on past before it read the area comes before what the backup
        // goes on past.
        upload_options.before_write = [&](const GpsAreaHeld& held) {
            // The upload fills result while it runs, and this lambda reads it midway through its
            // reference. That is why result is declared ahead of the lambda and must outlive the
            // call.
            note_failure(went_past, result.failure);
            options.before_write(held);
        };
    // The upload's failures are kept however it ends.
    struct KeepFailure {
        WentPast* went_past;
        const GpsUploadResult& result;
        // The destructor runs on the normal return, on a stop and on an exception alike, so no
        // exit path needs its own note_failure call.
        ~KeepFailure() { note_failure(went_past, result.failure); }
    } keep{went_past, result};
    try {
        refusal_is_negative([&] {
            gps_upload_file_to_compass(link, data, path, progress, upload_options, result);
        });
    } catch (const GpsWriteStopped& e) {
        // A stop is returned as an outcome, not thrown, with its own exit code and nothing for
        // stdout.
        link.log("GPS upload stopped");
        return {EXIT_STOPPED, "", stopped_text(e, "the compass's GPS area", "upload it again")};
    }
    link.log("GPS upload finished");
    // An upload returns only once the compass holds the file.
    Outcome outcome{EXIT_OK, "GPS file uploaded to compass\n"};
    // result.written counts the bytes sent, which can be far fewer than GPS_SIZE when the compass
    // already held most of the file.
    outcome.err = "wrote " + std::to_string(result.written) + " of " + std::to_string(GPS_SIZE) +
                  " bytes, verified\n";
    return outcome;
}

void check_slot_texts(int slot_number, const GpsEditorTexts& texts) {
    // The range is tested first because slot_number - 1 is used as an index below. The message
    // spells out 20, so it has to change together with GPS_SLOTS.
    if (slot_number < 1 || slot_number > GPS_SLOTS)
        throw CommandFailure(EXIT_USAGE, "Slot must be a number from 1 to 20");
    // The commit runs on a zeroed image that is then thrown away; only whether it raises an Error
    // matters.
    GpsImage scratch{};
    try {
        update_selected_gps_slot_in_memory(scratch, slot_number - 1, texts);
    } catch (const Error& e) {
        throw CommandFailure(EXIT_USAGE, e.what());
    }
}

// Checks the texts, reads the area, offers it to before_write, commits the texts into an image,
// writes the slot and verifies it. The backup hook has to come before the write, since afterwards
// the old bytes are gone.
Outcome run_gps_write_slot(Link& link, int slot_number, const GpsEditorTexts& texts,
                           const GpsBeforeWrite& before_write, WentPast* went_past) {
    // Checked here again, whatever the caller did, so that a bad slot or text is refused before
    // any exchange with the compass.
    check_slot_texts(slot_number, texts);
    const int slot = slot_number - 1;
    // The slot's 32 bytes follow from the texts alone; the compass's image only spares the bytes
    // it already holds. A compass that answers but whose dump cannot be read (stray bytes before
    // its replies, a link that echoes) gets all 32.
    std::optional<GpsImage> compass;
    try {
        compass = gps_download_from_compass(link);
    } catch (const CompassRefused& e) {
        // The probe tells a silent compass, which ends the command, from one that answers but
        // whose dump is unusable, which goes on with compass left empty.
        const PresenceResult probe = probe_presence(link);
        note_failure(went_past, probe.failure);
        if (probe.presence != Presence::answered)
            throw CommandFailure(EXIT_NEGATIVE, COMPASS_NOT_RESPONDING);
        link.log("GPS slot write: the compass's GPS area could not be read (" +
                 std::string(e.what()) + "); writing all " + std::to_string(GPS_SLOT_SIZE) +
                 " bytes");
    }
    if (before_write) {
        const GpsAreaHeld held = gps_area_held(link, compass);
        note_failure(went_past, held.failure);
        before_write(held);
    }
    // Without a dump the rest of the image is zeros. That does no harm, as only this slot's bytes
    // are written and compared.
    GpsImage image = compass.value_or(GpsImage{});
    update_selected_gps_slot_in_memory(image, slot, texts);
    try {
        refusal_is_negative([&] { return gps_write_slot_changes(link, image, slot, compass); });
    } catch (const GpsWriteStopped& e) {
        // stopped_text returns before it uses its last two arguments when nothing was written, so
        // they are empty here.
        if (e.written == 0) return {EXIT_STOPPED, "", stopped_text(e, "", "")};
        return {EXIT_STOPPED, "",
                "stopped: wrote " + std::to_string(e.written) + " of " + std::to_string(e.total) +
                    " bytes of slot " + two_digits(slot_number) +
                    "; the slot may hold part of the location: write it again\n"};
    }
    // Catches a stop requested once the write was through. The bytes are in the compass, but the
    // check that follows is not started.
    if (link.stop_requested())
        return {EXIT_STOPPED, "",
                "stopped: slot " + two_digits(slot_number) +
                    " was written but not verified: write it again\n"};
    // The follow-up shows that the compass holds the slot: a dump of the whole area, or, when no
    // dump can be read, the slot's bytes read one by one.
    const std::size_t base = static_cast<std::size_t>(slot) * GPS_SLOT_SIZE;
    std::optional<GpsImage> after;
    try {
        after = gps_download_from_compass(link);
    } catch (const CompassRefused& e) {
        link.log("GPS slot write: verifying byte by byte: " + std::string(e.what()));
    }
    if (after) {
        // Only the slot's own bytes are compared: slot 3 has index 2 and base 64, so offsets 64 to
        // 95. An offset plus GPS_START is the compass address shown in the message.
        for (std::size_t i = base; i < base + GPS_SLOT_SIZE; ++i)
            if ((*after)[i] != image[i])
                throw CommandFailure(EXIT_NEGATIVE,
                                     "GPS slot write verify failed at 0x" +
                                         hex4(static_cast<std::uint16_t>(GPS_START + i)));
    } else {
        std::vector<std::size_t> offsets;
        for (std::size_t i = base; i < base + GPS_SLOT_SIZE; ++i) offsets.push_back(i);
        GpsVerifyResult verify;
        // Whatever exception ends the verify, its failure is noted first and the exception then
        // goes on unchanged.
        try {
            refusal_is_negative(
                [&] { gps_verify_bytes(link, image, offsets, "GPS slot write", verify); });
        } catch (...) {
            note_failure(went_past, verify.failure);
            throw;
        }
        note_failure(went_past, verify.failure);
    }
    return {EXIT_OK, "GPS location " + two_digits(slot_number) + " written\n"};
}

#ifdef Q47_HAVE_PUGIXML
Outcome run_gps_export(const std::string& q4g_path, const std::string& gpx_path) {
    const GpsImage image = read_gps_file_or_fail(q4g_path);
    // The conversion is complete before the output is touched, so a bad GPS file leaves an
    // existing GPX file alone.
    const GpxExport gpx = gps_image_to_gpx(image);
    write_file_atomically(gpx_path, Bytes(gpx.document.begin(), gpx.document.end()), q4g_path);
    Outcome outcome{EXIT_OK, "GPS locations exported to " + gpx_path + "\n"};
    // Omissions go to stderr and do not change the exit code.
    for (const auto& line : gpx.left_out) outcome.err += line + "\n";
    return outcome;
}

Outcome run_gps_import(const std::string& gpx_path, const std::string& q4g_path) {
    // The extra byte lets a file over the limit be recognised as too large without loading all of
    // it.
    const Bytes file = read_file_head(gpx_path, GPX_MAX_FILE_SIZE + 1);
    GpxImport imported;
    try {
        imported = gps_image_from_gpx(
            std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    } catch (const Error& e) {
        throw CommandFailure(EXIT_ERROR, e.what());
    }
    save_gps_file(q4g_path, imported.image, gpx_path);
    Outcome outcome{EXIT_OK, "GPS file " + q4g_path + " written with " +
                                 std::to_string(imported.waypoints) + " location(s)\n"};
    // Warnings are added after the file has been saved; the import still counts as a success.
    for (const auto& warning : imported.warnings) outcome.err += "warning: " + warning + "\n";
    return outcome;
}
#else
// Built without an XML library (the Windows cross build): the GPX commands say so.
Outcome run_gps_export(const std::string&, const std::string&) {
    // Raised before either path is looked at. The signatures match the full versions, so callers
    // need no #ifdef.
    throw CommandFailure(EXIT_ERROR, "GPX files are not supported by this build of q47dpv-cli");
}

Outcome run_gps_import(const std::string&, const std::string&) {
    throw CommandFailure(EXIT_ERROR, "GPX files are not supported by this build of q47dpv-cli");
}
#endif

}  // namespace q47::cli
