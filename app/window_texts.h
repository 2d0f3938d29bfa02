// Texts and delays of the main window that other parts of the window and its tests share.
#pragma once

#include <QString>

namespace q47 {

// The box shown when the device behind the connected port has gone.
inline const QString CONNECTION_LOST_TEXT = QStringLiteral(
    "The connection to the compass was lost. Check the cable or dongle and connect again.");
// After the system's text of a port that would not open.
inline const QString OPEN_FAILED_STEP = QStringLiteral(
    "\n\nCheck that the cable or dongle is plugged in and that no other program uses the "
    "port, then press \"Refresh serial port list\" and connect again.");
// After Connect and after a firmware run the version is read a second time this much later: the
// compass may still be starting.
inline constexpr int SECOND_READOUT_DELAY_MS = 500;

}  // namespace q47
