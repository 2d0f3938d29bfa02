// GPS files and GPX waypoints for the GPS tab, on the same core as the command line's gps
// commands (gps/gps_file.h, gps/gps_image.h, gps/gpx.h).
#include "app/gps_file_formats.h"

#include "gps/gps_file.h"
#include "link/file_io.h"
#ifdef Q47_HAVE_PUGIXML
#include "gps/gpx.h"
#endif

namespace q47 {

namespace {

// These four strings serve both the open and the save filters, so a file type is called the same
// in both dialogs.
const QString GPS_FILE_TYPE = QStringLiteral("Q47 DPV GPS file");
const QString GPS_FILE_PATTERN = QStringLiteral("*.q4g");
const QString GPX_FILE_TYPE = QStringLiteral("GPX waypoints");
const QString GPX_FILE_PATTERN = QStringLiteral("*.gpx");

QStringList to_qt(const std::vector<std::string>& lines) {
    QStringList out;
    for (const auto& line : lines) out << QString::fromStdString(line);
    return out;
}

#ifdef Q47_HAVE_PUGIXML
// The import's warnings for a box: each kind met more than once as one line with its count.
QStringList summary_of(const GpxImport& imported) {
    // Ties a count kept by the import to the warning lines it stands for. The lines are recognised
    // by their wording alone, so a marker must stay a piece of the text the import writes. If the
    // two drift apart, the single lines stay in the box beside their summary.
    struct Kind {
        std::size_t count;
        const char* marker;  // what the kind's own lines hold
        QString summary;     // for more than one, %1 the count
    };
    const Kind kinds[] = {
        {imported.slots_not_used, "; placed in slot ",
         QStringLiteral("%1 waypoints had a slot number that could not be used; they were placed "
                        "in free slots")},
        {imported.names_shortened, "name longer than 16 characters",
         QStringLiteral("%1 names were longer than 16 characters; they were shortened")},
        {imported.names_replaced, "name has characters outside printable ASCII",
         QStringLiteral("%1 names had characters the compass cannot show; they were replaced by "
                        "'?'")},
    };
    QStringList out;
    // Runs parallel to imported.warnings: entry i says that a summary line replaces warning i.
    std::vector<bool> summarised(imported.warnings.size(), false);
    for (const Kind& kind : kinds) {
        // A kind met once keeps its own line, which tells more than a count of one. With
        // names_replaced at 5 and names_shortened at 1, the five lines give way to one summary and
        // the shortened name's line stays.
        if (kind.count < 2) continue;
        for (std::size_t i = 0; i < imported.warnings.size(); ++i)
            if (imported.warnings[i].find(kind.marker) != std::string::npos) summarised[i] = true;
        out << kind.summary.arg(kind.count);
    }
    QStringList single;
    for (std::size_t i = 0; i < imported.warnings.size(); ++i)
        if (!summarised[i]) single << QString::fromStdString(imported.warnings[i]);
    // Single lines come first in the file's order, then the summaries in the order of the table.
    return single + out;
}
#endif

}  // namespace

FileFilters gps_open_filters() {
#ifdef Q47_HAVE_PUGIXML
    // The first entry joins both patterns with a space, "*.q4g *.gpx", so one filter matches
    // either kind.
    return {
        {QStringLiteral("All supported"), GPS_FILE_PATTERN + QLatin1Char(' ') + GPX_FILE_PATTERN},
        {GPS_FILE_TYPE, GPS_FILE_PATTERN},
        {GPX_FILE_TYPE, GPX_FILE_PATTERN}};
#else
    return {{GPS_FILE_TYPE, GPS_FILE_PATTERN}};
#endif
}

FileFilters gps_save_filters() {
#ifdef Q47_HAVE_PUGIXML
    return {{GPS_FILE_TYPE, GPS_FILE_PATTERN}, {GPX_FILE_TYPE, GPX_FILE_PATTERN}};
#else
    return {{GPS_FILE_TYPE, GPS_FILE_PATTERN}};
#endif
}

bool is_gpx_path(const QString& path) {
    return path.endsWith(QStringLiteral(".gpx"), Qt::CaseInsensitive);
}

// Catches nothing: a failed read or import leaves as an exception, before the caller has an image
// to show.
OpenedGpsFile open_gps_locations_file(const QString& path) {
    OpenedGpsFile opened;
#ifdef Q47_HAVE_PUGIXML
    if (is_gpx_path(path)) {
        // Reading one byte past the limit lets a file that is too large be told from one of
        // exactly the limit, without loading all of it.
        const Bytes file = read_file_head(path.toStdString(), GPX_MAX_FILE_SIZE + 1);
        const GpxImport imported = gps_image_from_gpx(
            std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
        opened.image = imported.image;
        opened.status =
            imported.waypoints == 1
                ? QStringLiteral("GPX file loaded (1 location)")
                : QStringLiteral("GPX file loaded (%1 locations)").arg(imported.waypoints);
        opened.warnings = to_qt(imported.warnings);
        opened.summary = summary_of(imported);
        return opened;
    }
#endif
    // Warnings and summary stay empty on this path, so the caller shows no warning box.
    opened.image = read_gps_file(path.toStdString());
    opened.status = QStringLiteral("GPS file loaded");
    return opened;
}

SavedGpsFile save_gps_locations_file(const QString& path, const GpsImage& image) {
    SavedGpsFile saved;
#ifdef Q47_HAVE_PUGIXML
    if (is_gpx_path(path)) {
        // The whole document is built before the file is touched, so an export that throws leaves
        // an earlier file as it was.
        const GpxExport exported = gps_image_to_gpx(image);
        write_file_atomically(path.toStdString(),
                              Bytes(exported.document.begin(), exported.document.end()));
        saved.status = QStringLiteral("GPX file saved");
        saved.warnings = to_qt(exported.left_out);
        return saved;
    }
#endif
    save_gps_file(path.toStdString(), image);
    saved.status = QStringLiteral("GPS file saved");
    return saved;
}

}  // namespace q47
