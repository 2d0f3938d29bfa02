// The GPS file's bytes: the magic followed by the image, and the checks made when one is read.
#include "gps/gps_file.h"

#include <algorithm>

#include "link/error.h"

namespace q47 {

namespace {
bool has_header(const Bytes& file) {
    return std::equal(GPS_HEADER.begin(), GPS_HEADER.end(), file.begin());
}

GpsImage image_of(const Bytes& file) {
    GpsImage image{};
    std::copy_n(file.begin() + GPS_HEADER.size(), GPS_SIZE, image.begin());
    return image;
}
}  // namespace

Bytes gps_file_bytes(const GpsImage& image) {
    Bytes out(GPS_FILE_SIZE);
    std::copy(GPS_HEADER.begin(), GPS_HEADER.end(), out.begin());
    std::copy(image.begin(), image.end(), out.begin() + GPS_HEADER.size());
    return out;
}

GpsImage parse_gps_file(const Bytes& file) {
    if (file.size() != GPS_FILE_SIZE)
        throw Error("Incorrect file size. Q47 DPV GPS files are 651 bytes.");
    if (!has_header(file)) throw Error("Incorrect file. No GPS data found.");
    return image_of(file);
}

GpsImage parse_gps_upload_file(const Bytes& file) {
    if (file.size() != GPS_FILE_SIZE || !has_header(file)) throw Error("Incorrect .q4g file");
    return image_of(file);
}

GpsImage read_gps_file(const std::string& path) {
    // One byte over the size is enough to tell a longer file; a huge file is never read whole.
    return parse_gps_file(read_file_head(path, GPS_FILE_SIZE + 1));
}

GpsImage read_gps_upload_file(const std::string& path) {
    return parse_gps_upload_file(read_file_head(path, GPS_FILE_SIZE + 1));
}

void save_gps_file(const std::string& path, const GpsImage& image, const std::string& input_path) {
    write_file_atomically(path, gps_file_bytes(image), input_path);
}

}  // namespace q47
