// The one wording of every action that needs a connected compass and finds no port open, with the
// step that makes the action possible.
#pragma once

#include <QString>

namespace q47 {

inline const QString CONNECT_FIRST_TEXT = QStringLiteral(
    "No active serial port connected\nChoose the compass's serial port and press Connect.");

}  // namespace q47
