// The kinds of file the GPS tab saves and opens: the GPS file (.q4g), and GPX waypoints where the
// build reads and writes XML. A file's kind is its name's extension; the save dialog's default
// suffix follows the file type chosen in it, so the final name always carries one.
#pragma once

#include <QString>
#include <QStringList>

#include "app/user_dialogs.h"
#include "gps/gps_image.h"

namespace q47 {

// "Open GPS file": every kind at once first, then each kind.
FileFilters gps_open_filters();
// "Save GPS file": each kind, the GPS file first (its extension is the default).
FileFilters gps_save_filters();
// Whether the name ends in ".gpx", in any case.
bool is_gpx_path(const QString& path);

struct OpenedGpsFile {
    GpsImage image{};
    QString status;        // the GPS status line's text
    QStringList warnings;  // every warning, in the file's order: for the log
    // What the box shows once the image is in the list: a kind of warning met more than once is
    // one line that counts it ("5 names had characters the compass cannot show; they were
    // replaced by '?'"), one met once its own line.
    QStringList summary;
};

// A GPS file read, or a GPX file imported as `q47dpv-cli gps import` does (the first 20
// waypoints, the same checks and messages). Fails with the file's message or the system's text.
OpenedGpsFile open_gps_locations_file(const QString& path);

struct SavedGpsFile {
    QString status;  // "GPS file saved" or "GPX file saved"
    QStringList warnings;
};

// The image saved atomically as a GPS file, or exported as GPX as `q47dpv-cli gps export` does
// (a slot whose coordinates GPX cannot carry is left out, with a warning naming it).
SavedGpsFile save_gps_locations_file(const QString& path, const GpsImage& image);

}  // namespace q47
